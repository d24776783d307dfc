// Transactions: order of children, space, contained failures, commit and
// roll-back on a simulated unit.
#include <unistd.h>

#include <filesystem>

#include "package/remove_file_to_rb.h"
#include "package/update_file.h"
#include "package/update_transaction.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

// Checks how a transaction is loaded, measured, carried out and undone. Some tests load a single
// transaction element and call Validate, Execute and Commit on it directly; the others run a whole
// package and look at the files left on the simulated unit. A failure inside a transaction is
// contained: its files go back to their old state, the run returns an empty error and later items
// still follow. A failure in a plain item is returned as the error of the run, but does not take
// back a transaction that has already been committed.
constexpr uint64_t MB = 1 << 20;

class TransactionTest : public testing::PackageTest {
 protected:
  // Wraps the body in a transaction element and loads it with no package around it, so that a test
  // can drive the steps itself.
  Ref<zelCFWUpdateTransaction> MakeTransaction(const std::string& body) {
    doc_ = Parse("<zelFWUpdateTransaction>" + body + "</zelFWUpdateTransaction>");
    Ref<zelCFWUpdateTransaction> t(new zelCFWUpdateTransaction());
    t->Load(doc_.DocumentElement());
    return t;
  }
  // Lists the children in their stored order as "U path" for an update and "R path" for a removal.
  // A child of any other type is left out without a sign, so the list alone does not prove that
  // there are no others.
  std::vector<std::string> ChildPaths(const zelCFWUpdateTransaction& t) {
    std::vector<std::string> out;
    t.Children().ForEach([&](zelCFWUpdateItem& item) {
      if (auto* u = dynamic_cast<zelCFWUpdateFile*>(&item)) out.push_back("U " + u->UnitPath());
      if (auto* r = dynamic_cast<zelCFWRemoveFileToRB*>(&item)) out.push_back("R " + r->UnitPath());
      // Each child must point back to the transaction that holds it.
      EXPECT_EQ(item.GetParentItem(), &t);
    });
    return out;
  }
  // Temporary files left in the unit's root, the device handler aside.
  std::vector<std::string> StrayTemporaryFiles() const {
    std::vector<std::string> out;
    for (const std::string& name : RootFiles())
      if (!rapi_->HandlerPath() || "\\" + name != *rapi_->HandlerPath()) out.push_back(name);
    return out;
  }

  XmlDocument doc_;
};

TEST_F(TransactionTest, RemovalsComeFirstThenUpdatesEachInDocumentOrder) {
  PutPcFile("payload/u1.bin", "1");
  PutPcFile("payload/u2.bin", "2");
  auto t = MakeTransaction(R"(
      <zelFWUpdateFile file="u1.bin" source-path="payload" target-path="\HDD"/>
      <zelFWRemoveFile file="r1.bin" source-path="\HDD"/>
      <zelFWINIUpdate file="s.ini" source-path="\HDD"/>
      <zelFWUpdateFile file="u2.bin" source-path="payload" target-path="\HDD"/>
      <zelFWUpdateTransaction><zelFWRemoveFile file="nested.bin" source-path="\HDD"/></zelFWUpdateTransaction>)");
  // The document order is u1, r1, s.ini, u2, nested. The removal r1 moves to the front, u1 and u2
  // keep their order, and the nested transaction's removal must not turn up among the children.
  EXPECT_EQ(ChildPaths(*t), (std::vector<std::string>{"R \\HDD\\r1.bin", "U \\HDD\\u1.bin",
                                                      "U \\HDD\\u2.bin"}));
  // After loading, the transaction no longer holds on to its XML node.
  EXPECT_FALSE(t->GetNode());
}

TEST_F(TransactionTest, TemporaryCopiesMustFitTheObjectStoreTogether) {
  PutPcFile("payload/a.bin", "");
  PutPcFile("payload/b.bin", "");
  // Sets the length to 3 MB without writing any payload. The file has to exist first, which is why
  // an empty one is put there before.
  ASSERT_EQ(::truncate(PcPath("payload/a.bin").c_str(), 3 * MB), 0);
  ASSERT_EQ(::truncate(PcPath("payload/b.bin").c_str(), 3 * MB), 0);
  const std::string a = R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD"/>)";
  const std::string b = R"(<zelFWUpdateFile file="b.bin" source-path="payload" target-path="\HDD"/>)";

  auto together = MakeTransaction(a + b);
  // The two copies need 3 MB each, 6 MB together, so this is one byte short.
  uint64_t object_store = 6 * MB - 1, volume = 100 * MB, total = 0;
  EXPECT_THROW(together->Validate(object_store, volume, total), Error);
  // All three values are passed by reference and may have changed before the exception, so they
  // are set anew.
  object_store = 6 * MB;
  volume = 100 * MB;
  total = 0;
  together->Validate(object_store, volume, total);
  EXPECT_EQ(object_store, 6 * MB) << "the next item is measured against the same space";
  // The volume is used up for good, 100 MB less 6 MB, and the total grows by the same 6 MB,
  // whereas the object store value comes back unchanged.
  EXPECT_EQ(volume, 94 * MB);
  EXPECT_EQ(total, 6 * MB);

  // in two transactions each needs its own 3 MB only
  zelCFWUpdate package;
  ASSERT_EQ(Load(package, testing::PackageXml("<zelFWUpdateTransaction>" + a +
                                              "</zelFWUpdateTransaction><zelFWUpdateTransaction>" +
                                              b + "</zelFWUpdateTransaction>")),
            "");
  // Half of what the joint transaction needed is enough, because the need for temporary space is
  // not added up across transactions.
  object_store = 3 * MB;
  volume = 100 * MB;
  total = 0;
  EXPECT_NO_THROW(package.Validate(object_store, volume, total));
}

TEST_F(TransactionTest, EmptyTransactionLogsAndShowsItsTexts) {
  auto t = MakeTransaction("");
  uint32_t contained = 0;
  t->Execute(contained);
  // Even a transaction without children raises the count by one.
  EXPECT_EQ(contained, 1u);
  t->Commit();
  EXPECT_EQ(LogEntries(), (std::vector<std::string>{"Processing new transaction...\t\t\t\t\n",
                                                    "Committing transaction...\t\t\t\t\t\n",
                                                    "Transaction complete.\t\t\t\t\t\t\n"}));
  // The status ends on the ready text, so the display does not stay on the committing message.
  EXPECT_EQ(sink_.StatusTexts(), (std::vector<std::string>{Text(text_id::kCommittingChanges), Text(text_id::kReady)}));
}

TEST_F(TransactionTest, CommittedTransactionReplacesAndRemoves) {
  PutPcFile("payload/a.bin", "new a");
  PutUnitFile("\\HDD\\APP\\a.bin", "old a");
  PutUnitFile("\\HDD\\APP\\gone.bin", "gone");
  EXPECT_EQ(Run(testing::PackageXml(R"(<zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWRemoveFile file="gone.bin" source-path="\HDD\APP"/>
      </zelFWUpdateTransaction>)")),
            "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new a");
  EXPECT_FALSE(UnitHas("\\HDD\\APP\\gone.bin"));
  // A commit must also use up or delete its temporary copies.
  EXPECT_TRUE(StrayTemporaryFiles().empty());
}

TEST_F(TransactionTest, FailedCopyUndoesTheTransactionAloneAndTheRunGoesOn) {
  PutPcFile("payload/a.bin", "new a");
  PutPcFile("payload/b.bin", std::string(300000, 'b'));
  PutPcFile("payload/c.bin", "new c");
  PutUnitFile("\\HDD\\APP\\a.bin", "old a");
  PutUnitFile("\\HDD\\APP\\gone.bin", "kept");
  // the second update's copy fails in the middle of its second block
  spy_->write = [](int nth, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
    // Write 1 is the device handler's, write 2 is a.bin, and writes 3 and 4 are the first two
    // blocks of b.bin. So a.bin is fully uploaded by the time the transaction fails.
    if (nth == 4) return std::pair{0, 0u};
    return std::nullopt;
  };
  EXPECT_EQ(Run(testing::PackageXml(R"(
      <zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWUpdateFile file="b.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWRemoveFile file="gone.bin" source-path="\HDD\APP"/>
      </zelFWUpdateTransaction>
      <zelFWUpdateFile file="c.bin" source-path="payload" target-path="\HDD\APP"/>)")),
            "");
  // The upload of a.bin had succeeded, but the old file must still be there because nothing of the
  // transaction was committed.
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old a");
  EXPECT_FALSE(UnitHas("\\HDD\\APP\\b.bin"));
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\gone.bin"), "kept");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\c.bin"), "new c");
  EXPECT_TRUE(StrayTemporaryFiles().empty());
  // The run reaches its normal end, and the text that announces the undoing of a whole package
  // must not appear for a contained transaction.
  EXPECT_EQ(CountLog(Text(text_id::kAllItemsProcessed)), 1u);
  EXPECT_EQ(CountLog(Text(text_id::kLogUndoing)), 0u);
}

TEST_F(TransactionTest, FailedCommitMoveLeavesTheOldTarget) {
  PutPcFile("payload/a.bin", "new a");
  PutUnitFile("\\HDD\\APP\\a.bin", "old a");
  // the first move sets the old target aside, the second would replace it
  Relink({{sim::SimOp::MoveFile, 2, 32}});
  EXPECT_EQ(Run(testing::PackageXml(R"(<zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
      </zelFWUpdateTransaction>)")),
            "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old a");
  EXPECT_TRUE(StrayTemporaryFiles().empty());
  // Counts entries instead of looking for a name, so a set-aside copy is noticed whatever it is
  // called.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(HostPath("\\HDD\\APP")),
                          std::filesystem::directory_iterator()),
            2);  // Unit.xml and a.bin, no set-aside copy
}

TEST_F(TransactionTest, FailedPlainItemAfterATransactionKeepsTheCommittedTransaction) {
  PutPcFile("payload/a.bin", "new a");
  PutPcFile("payload/dir", "a file onto a folder");
  PutUnitFile("\\HDD\\APP\\a.bin", "old a");
  // A folder already has the name of the target, which makes the copy of the plain file fail.
  std::filesystem::create_directories(HostPath("\\HDD\\APP\\dir"));
  EXPECT_EQ(Run(testing::PackageXml(R"(
      <zelFWUpdateFile file="dir" source-path="payload" target-path="\HDD\APP"/>
      <zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
      </zelFWUpdateTransaction>)")),
            "Couldn't copy file to unit (5)\n");
  // The plain item stands first in the XML, yet the transaction is already committed when it
  // fails, and the roll-back leaves that commit alone.
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new a");
  // the package rolled back once, the worker once more
  EXPECT_EQ(CountLog(Text(text_id::kLogUndoing)), 2u);
}

}  // namespace
}  // namespace zelfw
