// The item model: counting, the child list and the element-name tables.
#include <gtest/gtest.h>

#include "package/child_list.h"
#include "package/create_children.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

using testing::JournalItem;

auto NewJournal() { return std::make_shared<std::vector<std::string>>(); }

// The journal is outside the list's scope, so it outlives the items that write to it. Removing
// item 1 records "~1" at once, and leaving the inner block destroys the rest from the back, giving
// "~3" before "~2".
TEST(ItemModelTest, ReleaseAtOneDestroysAndClearingGoesLastToFirst) {
  auto journal = NewJournal();
  {
    ChildList list;
    for (const char* name : {"1", "2", "3"}) list.Append(new JournalItem(name, journal));
    // A count of one means the list holds the sole reference, which is why PopFront below destroys
    // the item instead of just letting go of it.
    EXPECT_EQ(list.Front()->RefCount(), 1);
    list.PopFront();
    EXPECT_EQ(*journal, (std::vector<std::string>{"~1"}));
  }
  EXPECT_EQ(*journal, (std::vector<std::string>{"~1", "~3", "~2"}));
}

TEST(ItemModelTest, BaseLoadKeepsTheNodeAndGetNodeYieldsNullWithout) {
  auto journal = NewJournal();
  Ref<JournalItem> item(new JournalItem("i", journal));
  EXPECT_FALSE(item->GetNode());
  auto doc = XmlDocument::Parse("<r/>");
  item->Load(doc->DocumentElement());
  EXPECT_EQ(item->GetNode(), doc->DocumentElement());
}

// A parent kind with its own table, to see the mechanism without the unit.
struct Named : JournalItem {
  // Gives every Named a journal of its own that no test reads, so destruction records do not
  // matter here.
  Named() : JournalItem("", std::make_shared<std::vector<std::string>>()) {}
  void Load(const XmlNode& node) override {
    std::string id;
    GetAttributeText(node, "id", id);
    // Thrown before the base Load runs, so a "bad" item fails without having taken its node.
    if (id == "bad") throw Error("bad child");
    zelCFWUpdateItem::Load(node);
  }
  std::string Id() const {
    std::string id;
    GetAttributeText(GetNode(), "id", id);
    return id;
  }
};

// Row order sets the order of the groups in the finished list. The "later" row has a null factory:
// the name is known, yet no item is made for it.
constexpr ChildKind kKinds[] = {
    {"remove", MakeItem<Named>},
    {"update", MakeItem<Named>},
    {"later", nullptr},
};

std::vector<std::string> Ids(const ChildList& list) {
  std::vector<std::string> out;
  // The downcast holds only for lists filled from kKinds, where both non-null factories make
  // Named.
  list.ForEach([&](zelCFWUpdateItem& item) { out.push_back(static_cast<Named&>(item).Id()); });
  return out;
}

// Document order u1, r1, u2 becomes r1, u1, u2, because the "remove" row comes first and order
// within a row is kept. "Update" and "REMOVE" are skipped since element names must match in case,
// and "nested" since it is not a direct child.
TEST(ItemModelTest, ChildrenAreGroupedByNameInTheKindsOrder) {
  auto doc = XmlDocument::Parse(R"(<p>
      <update id="u1"/> <remove id="r1"/> text <!-- c --> <update id="u2"/>
      <Update id="case"/> <REMOVE id="case2"/> <other id="o"/> <later id="l"/>
      <wrap><remove id="nested"/></wrap>
    </p>)");
  Ref<JournalItem> parent(new JournalItem("p", NewJournal()));
  ChildList list;
  CreateChildrenByTable(kKinds, doc->DocumentElement(), parent.get(), list);
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"r1", "u1", "u2"}));
  list.ForEach([&](zelCFWUpdateItem& item) { EXPECT_EQ(item.GetParentItem(), parent.get()); });
}

// Here the name passed in picks the row, not the element's own name "x". "UPDATE" finds the
// "update" row, and "unknown" adds nothing and does not throw.
TEST(ItemModelTest, TableMatchIgnoresCaseOfTheSelectionName) {
  auto doc = XmlDocument::Parse(R"(<p><x id="1"/></p>)");
  ChildList list;
  CreateChild(kKinds, SelectSingleNode(doc->DocumentElement(), "x"), nullptr, "UPDATE", list);
  CreateChild(kKinds, SelectSingleNode(doc->DocumentElement(), "x"), nullptr, "unknown", list);
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"1"}));
}

// The "remove" group is built first, so r1 is already in the list when "bad" throws. The failing
// child is not left in the list, and u2 is never reached.
TEST(ItemModelTest, FailedChildLoadEndsTheBuildAndKeepsEarlierChildren) {
  auto doc = XmlDocument::Parse(R"(<p><remove id="r1"/><update id="bad"/><update id="u2"/></p>)");
  ChildList list;
  EXPECT_THROW(CreateChildrenByTable(kKinds, doc->DocumentElement(), nullptr, list), Error);
  EXPECT_EQ(Ids(list), (std::vector<std::string>{"r1"}));
}

}  // namespace
}  // namespace zelfw
