// Executing the package document: commit after each item, roll-back rules.
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

using testing::JournalItem;
using Failure = JournalItem::Failure;

// Runs a package of recording items and compares the order of their calls, and the log, with what
// each outcome should give. Add fills the package, Execute runs it and turns a throw into text,
// and the items write to one journal: E, C, R and ~ before the item's name stand for execute,
// commit, roll-back and destruction. The journal is shared by pointer, so what an item writes
// while it is deleted can still be read.
class PackageExecuteTest : public testing::PackageTest {
 protected:
  void Add(const std::string& name, Failure failure = Failure::None, uint32_t contained = 0) {
    package_.Children().Append(new JournalItem(name, journal_, failure, contained));
  }
  std::string Execute() {
    uint32_t contained = 0;
    try {
      package_.Execute(contained);
    } catch (const std::exception& e) {
      return e.what();
    } catch (const OutOfMemoryError&) {
      return "out of memory";
    }
    // Reached only when nothing was thrown. A contained item writes 1 into the flag it is handed,
    // so 0 here shows that the package hands its items a flag of its own.
    EXPECT_EQ(contained, 0u) << "the caller's flag is never changed";
    return "";
  }
  size_t Count(uint32_t id) const { return CountLog(Text(id)); }

  std::shared_ptr<std::vector<std::string>> journal_ = std::make_shared<std::vector<std::string>>();
  zelCFWUpdate package_;
};

TEST_F(PackageExecuteTest, EachItemIsCommittedAndDroppedInTurn) {
  Add("1");
  Add("2");
  EXPECT_EQ(Execute(), "");
  EXPECT_EQ(*journal_, (std::vector<std::string>{"E1", "C1", "~1", "E2", "C2", "~2"}));
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"Execute...\t\t\t\t\t\t\t\r", Text(text_id::kAllItemsProcessed)}));
}

TEST_F(PackageExecuteTest, FailedPlainItemRollsTheRestBackAndPassesTheFailureOn) {
  Add("1");
  Add("2", Failure::Standard);
  Add("3");
  EXPECT_EQ(Execute(), "2 failed");
  // Item 1 is already committed and gone, so it gets no R1; item 3 is rolled back although it
  // never ran.
  EXPECT_EQ(*journal_, (std::vector<std::string>{"E1", "C1", "~1", "E2", "R2", "~2", "R3", "~3"}));
  EXPECT_EQ(Count(10115), 1u);
  EXPECT_EQ(Count(10116), 1u);
  EXPECT_EQ(Count(10112), 0u);
  // the worker rolls back once more: the texts appear twice
  package_.Rollback();
  EXPECT_EQ(Count(10115), 2u);
  EXPECT_EQ(Count(10116), 2u);
}

TEST_F(PackageExecuteTest, ContainedFailureIsUndoneAloneAndTheRunGoesOn) {
  Add("T", Failure::Standard, 1);
  Add("2");
  EXPECT_EQ(Execute(), "");
  EXPECT_EQ(*journal_, (std::vector<std::string>{"ET", "RT", "~T", "E2", "C2", "~2"}));
  EXPECT_EQ(Count(10115), 0u);
  EXPECT_EQ(Count(10112), 1u);
  // the undone part is told once, with its failure, and kept for the outcome
  EXPECT_EQ(CountLog("Transaction undone (T failed)\t\t\t\t\t\n"), 1u);
  ASSERT_EQ(package_.UndoneTransactions().size(), 1u);
  // Positions count from one: T is the first item.
  EXPECT_EQ(package_.UndoneTransactions()[0].position, 1u);
  EXPECT_EQ(package_.UndoneTransactions()[0].text, "T failed");
}

TEST_F(PackageExecuteTest, NonStandardFailureIsLoggedRolledBackAndPassedOn) {
  Add("1", Failure::NotStandard);
  Add("2");
  EXPECT_EQ(Execute(), "out of memory");
  EXPECT_EQ(*journal_, (std::vector<std::string>{"E1", "R1", "~1", "R2", "~2"}));
  EXPECT_EQ(Count(10111), 0u) << "the text carries the error code";
  // The item sets errno to 12 before it throws, and that number is filled into the text, so the
  // bare text counted above finds no match.
  EXPECT_EQ(CountLog(FormatText(Text(text_id::kItemFailedUnexpectedly), 12u)), 1u);
  EXPECT_EQ(Count(10112), 0u);
}

TEST_F(PackageExecuteTest, ContainedNonStandardFailureGoesOn) {
  Add("1", Failure::NotStandard, 1);
  Add("2");
  EXPECT_EQ(Execute(), "");
  EXPECT_EQ(*journal_, (std::vector<std::string>{"E1", "R1", "~1", "E2", "C2", "~2"}));
  EXPECT_EQ(Count(10112), 1u);
}

TEST_F(PackageExecuteTest, CommitAndRollbackOfWhatIsLeft) {
  package_.Rollback();
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{Text(text_id::kLogUndoing), Text(text_id::kLogUndone)}));
  Add("1");
  Add("2");
  package_.Commit();
  // Nothing was executed here, so Commit still finds both items: it commits them front to back,
  // then they are deleted back to front.
  EXPECT_EQ(*journal_, (std::vector<std::string>{"C1", "C2", "~2", "~1"}));
  EXPECT_TRUE(package_.Children().empty());
  EXPECT_EQ(Count(10113), 1u);
  EXPECT_EQ(Count(10114), 1u);
}

}  // namespace
}  // namespace zelfw
