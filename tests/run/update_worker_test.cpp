#include "run/update_worker.h"
#include "platform/base/le_bytes.h"

#include "platform/base/stop_request.h"
#include "run/failure_reason.h"

#include <gmock/gmock.h>

#include <cctype>
#include <map>

#include "device/journal/unit_journal.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "run/outcome_report.h"
#include "run/unit_lock.h"
#include "tests/support/folder_bytes.h"
#include "tests/support/own_reason.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Kind = StepIconKind;

// Counts the callbacks, because a run must offer either the finish or the cancel and the tests
// check that the other one stayed at zero.
class FakeHost : public UpdateHost {
 public:
  // Empty means that the host knows no model, which a run has to cope with as well.
  std::optional<std::string> model;
  int finished = 0;
  int cancel_shown = 0;
  std::optional<std::string> ModelCode() const override { return model; }
  void UpdateFinished() override { ++finished; }
  void ShowCancel() override { ++cancel_shown; }
};

constexpr const char* kHandler = R"(device-handler="handler.dll")";

class UpdateWorkerTest : public SimUnitTest {
 protected:
  UpdateWorkerTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    WriteFileBytes(package_ / "handler.dll", "handler");
    // Both payloads are 17 bytes long; the free-space figures and totals in the tests below are
    // worked out from that.
    WriteFileBytes(package_ / "payload" / "a.txt", "new contents of a");
    WriteFileBytes(package_ / "payload" / "b.txt", "new contents of b");
  }
  ~UpdateWorkerTest() override { ::unsetenv("ZELFW_SETTINGS"); }

  void Unit(const std::string& model, const std::function<void(sim::SimUnitConfig&)>& tune = {}) {
    sim::SimUnitOptions options;
    options.model = model;
    options.nand_blocks = 200;
    options.nand_block_size = 512;
    sim::SimUnitConfig config = Config(options);
    if (tune) tune(config);
    MakeUnit(config);
    host_.model = model;
  }
  void Package(const std::string& target_model, const std::string& items) {
    WriteFileBytes(package_ / "zelFWUpd.xml", "<?xml version=\"1.0\"?>\n<zelFWUpdate target-model=\"" +
                                                  target_model + "\" " + kHandler + ">" + items +
                                                  "</zelFWUpdate>\n");
  }
  void Run() {
    outcome_ = RunUpdate(host_, package_.string());
    spy_log_ = sink_.LogEntries();
    ExpectReasonOfItsOwn(outcome_);
  }
  // How the terminal front end used to read a failure out of the log: the
  // entries between texts 10103 and 10104, else the last entry, trailing
  // white space removed. The outcome must say exactly this.
  std::string FailureTextOfLog() const {
    const std::string before = Text(text_id::kUpdateFailed);
    const std::string after = Text(text_id::kUpdateStopped);
    std::string text;
    for (size_t i = spy_log_.size(); i-- > 0;) {
      if (spy_log_[i] != before || before.empty()) continue;
      for (size_t j = i + 1; j < spy_log_.size() && spy_log_[j] != after; ++j) text += spy_log_[j];
      break;
    }
    if (text.empty() && !spy_log_.empty()) text = spy_log_.back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }
  void ExpectFailed(const std::string& text) const {
    EXPECT_FALSE(outcome_.finished);
    EXPECT_EQ(outcome_.failure_text, FailureTextOfLog());
    EXPECT_EQ(outcome_.failure_text, text);
  }
  std::vector<Kind> Icons(int step) const {
    return sink_.StepStates(step);
  }
  size_t LogCount(const std::string& text) const {
    return static_cast<size_t>(std::count(spy_log_.begin(), spy_log_.end(), text));
  }
  // The log entries from text `first` on.
  std::vector<std::string> LogFrom(const std::string& first) const {
    auto it = std::find(spy_log_.begin(), spy_log_.end(), first);
    return {it, spy_log_.end()};
  }
  std::string UnitFile(const std::string& rel) const { return ReadFileBytes(unit_fs() / rel); }

  std::filesystem::path package_ = dir_ / "package";
  FakeHost host_;
  UpdateOutcome outcome_;
  std::vector<std::string> spy_log_;
};

// A copy outside any transaction: when it fails, the whole run fails.
constexpr const char* kCopyA =
    R"(<zelFWUpdateFile file="a.txt" source-path="payload" target-path="\HDD\APP"/>)";
// Pairs a copy with a removal, so undoing it has to bring back a file as well as take one away.
constexpr const char* kTransactionB = R"(<zelFWUpdateTransaction>
  <zelFWUpdateFile file="b.txt" source-path="payload" target-path="\HDD\APP"/>
  <zelFWRemoveFile file="old.txt" source-path="\HDD\APP"/></zelFWUpdateTransaction>)";

TEST_F(UpdateWorkerTest, FullRunOnModel2731RebuildsTheNandAndOffersFinish) {
  Unit("2731");
  // Gives the transaction's removal something to remove.
  WriteFileBytes(unit_fs() / "HDD" / "APP" / "old.txt", "old");
  Package("2731", std::string(kCopyA) + kTransactionB);
  // The NAND is written anew from its backup, so a correct run ends with exactly these bytes.
  const std::string nand_before = ReadFileBytes(unit_dir() / "nand.img");
  // the NAND backup belongs to the unit: it is kept in the state folder by serial
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);

  Run();
  ::unsetenv("XDG_STATE_HOME");

  EXPECT_EQ(host_.finished, 1);
  EXPECT_EQ(host_.cancel_shown, 0);
  EXPECT_TRUE(outcome_.finished);
  EXPECT_EQ(outcome_.failure_text, "");
  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Done));
  EXPECT_THAT(Icons(1), ElementsAre(Kind::Running, Kind::Done));
  EXPECT_THAT(Icons(2), ElementsAre(Kind::Running, Kind::Done));
  EXPECT_THAT(Icons(3), ElementsAre(Kind::Running, Kind::Done));
  EXPECT_EQ(UnitFile("HDD/APP/a.txt"), "new contents of a");
  EXPECT_EQ(UnitFile("HDD/APP/b.txt"), "new contents of b");
  EXPECT_FALSE(std::filesystem::exists(unit_fs() / "HDD" / "APP" / "old.txt"));
  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before);
  // The backup must not land in the package folder, which may serve other units too.
  EXPECT_FALSE(std::filesystem::exists(package_ / "Nand.bkp"));
  EXPECT_EQ(LogCount(Text(text_id::kRestartingUnit)), 1u);
  EXPECT_EQ(LogCount(Text(text_id::kUnitRestarting)), 1u);
  EXPECT_EQ(spy_->Invokes("zelFWSysReboot").size(), 1u);
  // The 17 bytes of a.txt and the 17 of b.txt; the removal adds nothing.
  EXPECT_EQ(ProgressTotal(), 34u) << "the package's own total after the NAND step";
  EXPECT_EQ(sink_.Positions(ProgressBar::Overall).back(), 100);
}

// Two rounds, one with a host that names a model without a NAND step and one with a host that
// names none. Both must show a warning on that step and still finish.
TEST_F(UpdateWorkerTest, OtherModelsPassOverTheNandStep) {
  for (std::optional<std::string> model : {std::optional<std::string>("1234"), std::optional<std::string>()}) {
    SCOPED_TRACE(model.value_or("none"));
    Unit("1234");
    host_.model = model;
    // This unit is 1234 and still takes a package for 0000, so that target model does not tie a
    // package to one device.
    Package("0000", kCopyA);

    Run();

    EXPECT_THAT(Icons(1), ElementsAre(Kind::Running, Kind::Warning));
    EXPECT_TRUE(spy_->Invokes("zelFWSysNandUmount").empty());
    EXPECT_EQ(host_.finished, 1);
    EXPECT_EQ(UnitFile("HDD/APP/a.txt"), "new contents of a");
    // next round on a fresh unit
    ReleaseFWRAPI();
    // The link is released first, so nothing is still open in the folder being deleted. The
    // counter and the sink are reset because the next round expects exactly one finish and its own
    // icons.
    std::filesystem::remove_all(unit_dir());
    sink_.Clear();
    host_.finished = 0;
  }
}

// Each run counts its progress from nothing: a second run in the same program
// (the wizard's retry, the next unit) makes exactly the calls the first made,
// no "Progress" written with the first run's total before its own is set.
TEST_F(UpdateWorkerTest, ASecondRunInTheSameProgramMakesTheCallsTheFirstMade) {
  std::vector<uint64_t> operations;
  for (int round = 0; round < 2; ++round) {
    Unit("1234");
    Package("1234", kCopyA);
    const uint64_t before = spy_->operations;
    Run();
    ASSERT_TRUE(outcome_.complete()) << outcome_.failure_text;
    operations.push_back(spy_->operations - before);
    ReleaseFWRAPI();
    std::filesystem::remove_all(unit_dir());
    sink_.Clear();
  }
  EXPECT_EQ(operations[1], operations[0]);
}

TEST_F(UpdateWorkerTest, MissingPackageFailsStepZeroWithoutContactingTheUnit) {
  Unit("2731");

  Run();

  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Failed));
  // The whole log is this one entry: the failure comes before the headings around a failed run are
  // used.
  EXPECT_THAT(spy_log_, ElementsAre(FormatText(Text(text_id::kPackageNotLoaded), (package_ / "zelFWUpd.xml").string())));
  ExpectFailed(FailureTextOfLog());
  EXPECT_EQ(host_.cancel_shown, 1);
  EXPECT_EQ(host_.finished, 0);
  EXPECT_EQ(spy_->open_connections, 0);
}

TEST_F(UpdateWorkerTest, PackageThatDoesNotParseTellsWhereAfterText10105) {
  Unit("2731");
  WriteFileBytes(package_ / "zelFWUpd.xml",
                 "<?xml version=\"1.0\"?>\n<zelFWUpdate target-model=\"2731\" " + std::string(kHandler) +
                     ">\n  <zelFWUpdateFile file=\"a.txt\" source-path=\"payload\"\n</zelFWUpdate>\n");

  Run();

  const std::string not_loaded = FormatText(Text(text_id::kPackageNotLoaded), (package_ / "zelFWUpd.xml").string());
  ASSERT_EQ(spy_log_.size(), 2u);
  EXPECT_EQ(spy_log_[0], not_loaded);
  EXPECT_EQ(ExplainOutcome(outcome_)->kind, "package-xml");
  EXPECT_THAT(spy_log_[1], ::testing::MatchesRegex("Line 4, column [0-9]+: .+"));
  // the parser's own words, not a generic one
  EXPECT_THAT(spy_log_[1], Not(HasSubstr("not a well-formed XML document")));
  EXPECT_EQ(outcome_.failure_text, not_loaded + "\n" + spy_log_[1]);
  EXPECT_EQ(Log(), "\r\n" + not_loaded + "\r\n" + spy_log_[1]);
  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Failed));
  EXPECT_EQ(host_.cancel_shown, 1);
  EXPECT_EQ(spy_->open_connections, 0);
}

// Written in a different order from the one the run uses, so the plan's sequence is put to the
// test: the removal comes first, then the transaction, the copy and last the image.
constexpr const char* kMixedPackage = R"(
<zelFWOSUpdate file="os.img" source-path="payload"/>
<zelFWUpdateFile file="a.txt" source-path="payload" target-path="\HDD\APP"/>
<zelFWUpdateTransaction>
  <zelFWINIUpdate file="s.ini" source-path="\HDD\APP"><zelFWINIAdd section="S" key="k" value="v"/></zelFWINIUpdate>
  <zelFWUpdateFile file="b.txt" source-path="payload" target-path="\HDD\APP"/>
  <zelFWRemoveFile file="old.txt" source-path="\HDD\APP"/>
</zelFWUpdateTransaction>
<zelFWRemoveFile file="gone.txt" source-path="\HDD\APP"/>)";

TEST_F(UpdateWorkerTest, DryRunShowsThePlanAndLeavesTheUnitAsItWas) {
  Unit("2731");
  WriteFileBytes(package_ / "payload" / "os.img", "image");
  WriteFileBytes(unit_fs() / "HDD" / "APP" / "old.txt", "old");
  WriteFileBytes(unit_fs() / "HDD" / "APP" / "gone.txt", "going");
  WriteFileBytes(unit_fs() / "HDD" / "APP" / "s.ini", "[S]\r\nk=u\r\n");
  Package("2731", kMixedPackage);
  const auto before = FolderBytes(unit_dir());
  std::optional<PackagePlan> plan;
  RunOptions options;
  options.dry_run = true;
  options.show_plan = [&](const PackagePlan& p) { plan = p; };
  options.unit_serial = [] { return std::optional<std::string>("2731TESTDRYRUN0"); };
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);

  outcome_ = RunUpdate(host_, package_.string(), options);
  ExpectReasonOfItsOwn(outcome_);
  spy_log_ = sink_.LogEntries();
  ::unsetenv("XDG_STATE_HOME");

  EXPECT_THAT(Changed(WithoutShellMode(before), WithoutShellMode(FolderBytes(unit_dir()))), ElementsAre());
  EXPECT_TRUE(outcome_.complete());
  EXPECT_EQ(host_.finished, 1);
  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Done));
  EXPECT_TRUE(Icons(1).empty());
  EXPECT_TRUE(spy_->invokes.empty()) << "no handler call";
  EXPECT_FALSE(std::filesystem::exists(package_ / "Nand.bkp"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state" / "zelfwupd" / "2731TESTDRYRUN0.journal")) << "no journal";
  EXPECT_EQ(LogCount(Text(text_id::kDryRunComplete)), 1u);
  EXPECT_THAT(ReadFileBytes(unit_dir() / "registry.ini"), HasSubstr("\"Mode\"=dword:00000003"))
      << "the shell unloaded, as for every run";

  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 4u);
  EXPECT_EQ(plan->steps[0].action, PlanAction::Remove);
  EXPECT_EQ(plan->steps[0].unit_bytes, 5u) << "measured on the unit";
  EXPECT_EQ(plan->steps[1].action, PlanAction::Transaction);
  EXPECT_EQ(plan->steps[1].steps[0].unit_bytes, 3u);
  EXPECT_EQ(plan->steps[2].action, PlanAction::Copy);
  EXPECT_EQ(plan->steps[3].action, PlanAction::InstallImage);
  ASSERT_TRUE(plan->object_store_free && plan->hdd_free);
  EXPECT_TRUE(plan->Fits());
  // the free space is the unit's own
  EXPECT_EQ(LogCount(FormatText(Text(text_id::kFreeSpaceHdd), *plan->hdd_free)), 1u);
  EXPECT_EQ(LogCount(FormatText(Text(text_id::kFreeSpaceRoot), *plan->object_store_free)), 1u);
}

TEST_F(UpdateWorkerTest, DryRunMarksWhatWouldNotFitAndFailsAsValidationWould) {
  Unit("1234");
  Package("0000", std::string(kCopyA) + kTransactionB);
  const uint64_t hdd_free = 20;  // a.txt and b.txt are 17 bytes each
  spy_->free_space = [&](const std::string& volume) { return volume == "\\HDD" ? hdd_free : 1u << 20; };
  const auto before = FolderBytes(unit_dir());
  std::optional<PackagePlan> plan;
  RunOptions options;
  options.dry_run = true;
  options.show_plan = [&](const PackagePlan& p) { plan = p; };

  outcome_ = RunUpdate(host_, package_.string(), options);
  ExpectReasonOfItsOwn(outcome_);
  spy_log_ = sink_.LogEntries();

  EXPECT_THAT(Changed(WithoutShellMode(before), WithoutShellMode(FolderBytes(unit_dir()))), ElementsAre());
  ExpectFailed("There are no space required for this file.");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[0].not_fit, "") << "the transaction runs first and fits";
  EXPECT_EQ(plan->steps[1].not_fit, "There are no space required for this file.");
  EXPECT_EQ(plan->hdd_free, hdd_free);
  EXPECT_EQ(plan->hdd_needed, 34u);
  EXPECT_TRUE(spy_->invokes.empty());
}

TEST_F(UpdateWorkerTest, DryRunMarksEveryItemThatDoesNotFitWithItsShortfallAndUndoesNothing) {
  Unit("1234");
  Package("0000", std::string(kCopyA) + kTransactionB);
  const uint64_t hdd_free = 10;  // a.txt and b.txt are 17 bytes each: neither fits
  spy_->free_space = [&](const std::string& volume) { return volume == "\\HDD" ? hdd_free : 1u << 20; };
  std::optional<PackagePlan> plan;
  RunOptions options;
  options.dry_run = true;
  options.show_plan = [&](const PackagePlan& p) { plan = p; };

  outcome_ = RunUpdate(host_, package_.string(), options);
  ExpectReasonOfItsOwn(outcome_);
  spy_log_ = sink_.LogEntries();

  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 2u);
  const PlanStep& transaction = plan->steps[0];
  ASSERT_EQ(transaction.steps.size(), 2u);
  EXPECT_EQ(transaction.steps[0].not_fit, "") << "setting old.txt aside takes object-store room alone";
  const PlanStep* const marked[] = {&transaction, &transaction.steps[1], &plan->steps[1]};
  for (const PlanStep* step : marked) {
    EXPECT_EQ(step->not_fit, "There are no space required for this file.") << step->element;
    ASSERT_TRUE(step->no_room) << step->element;
    EXPECT_EQ(step->no_room->volume, "\\HDD");
    EXPECT_EQ(step->no_room->missing, 7u) << step->element;
  }
  // the run fails with the first, and names it
  ASSERT_TRUE(outcome_.no_room);
  EXPECT_EQ(outcome_.no_room->missing, 7u);
  EXPECT_EQ(LogCount(Text(text_id::kLogUndoing)), 0u) << "a dry run changed nothing to undo";
}

TEST_F(UpdateWorkerTest, PackageForAnotherModelIsRefusedAndTheLinkClosed) {
  Unit("2731");
  Package("1999", kCopyA);

  Run();

  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Failed));
  // The reason stands between the two headings, the layout that FailureTextOfLog reads.
  EXPECT_THAT(LogFrom(Text(text_id::kUpdateFailed)),
              ElementsAre(Text(text_id::kUpdateFailed), "This package is not specified for connected device", Text(text_id::kUpdateStopped)));
  ExpectFailed("This package is not specified for connected device");
  EXPECT_EQ(host_.cancel_shown, 1);
  EXPECT_EQ(host_.finished, 0);
  // A refusal after connecting must not leave the link open. How often it is closed is left to the
  // run.
  EXPECT_GE(spy_->close_connections, 1);
  EXPECT_FALSE(std::filesystem::exists(unit_fs() / "HDD" / "APP" / "a.txt"));
}

TEST_F(UpdateWorkerTest, FailedTopLevelItemFailsStepTwoAndRollsBackTwice) {
  // writes: the handler, the transaction's b.txt, then the top-level copy of a.txt
  Unit("1234", [](sim::SimUnitConfig& c) { c.faults.push_back({sim::SimOp::WriteFile, 3, 112}); });
  Package("0000", std::string(kCopyA) + kTransactionB);

  Run();

  EXPECT_THAT(Icons(2), ElementsAre(Kind::Running, Kind::Failed));
  EXPECT_TRUE(Icons(3).empty());
  // Undoing is logged twice for one failure, and each start must have its matching end.
  EXPECT_EQ(LogCount(Text(text_id::kLogUndoing)), 2u);
  EXPECT_EQ(LogCount(Text(text_id::kLogUndone)), 2u);
  EXPECT_EQ(LogCount(Text(text_id::kUpdateFailed)), 1u);
  EXPECT_EQ(host_.cancel_shown, 1);
  EXPECT_EQ(host_.finished, 0);
  EXPECT_EQ(UnitFile("HDD/APP/b.txt"), "new contents of b") << "committed before the failure";
  // The fault's code 112 is 0x70 in the hexadecimal form of the message.
  EXPECT_NE(std::find(spy_log_.begin(), spy_log_.end(), "Fail when write to file: 0x70"), spy_log_.end());
  ExpectFailed(FailureTextOfLog());
  EXPECT_TRUE(spy_->Invokes("zelFWSysReboot").empty());
}

TEST_F(UpdateWorkerTest, FailedTransactionIsUndoneAloneAndTheRunGoesOn) {
  // The package below has no removal and the unit has no b.txt yet, so the first move is the new
  // b.txt going to its place.
  Unit("1234", [](sim::SimUnitConfig& c) { c.faults.push_back({sim::SimOp::MoveFile, 1, 5}); });
  Package("0000", std::string(kCopyA) +
                      R"(<zelFWUpdateTransaction><zelFWUpdateFile file="b.txt" source-path="payload" target-path="\HDD\APP"/></zelFWUpdateTransaction>)");

  Run();

  // the run finishes, but says that part of the package did not happen
  EXPECT_THAT(Icons(2), ElementsAre(Kind::Running, Kind::Warning));
  EXPECT_EQ(host_.finished, 1);
  EXPECT_TRUE(outcome_.finished);
  EXPECT_FALSE(outcome_.complete());
  ASSERT_EQ(outcome_.undone.size(), 1u);
  // Positions follow the order of execution. The transaction stands second in the XML and still
  // gets position 1.
  EXPECT_EQ(outcome_.undone[0].position, 1u) << "transactions are carried out first";
  EXPECT_EQ(outcome_.undone[0].first_target, "\\HDD\\APP\\b.txt");
  EXPECT_EQ(UnitFile("HDD/APP/a.txt"), "new contents of a");
  // There was no b.txt before the run, so a complete undo leaves none.
  EXPECT_FALSE(std::filesystem::exists(unit_fs() / "HDD" / "APP" / "b.txt"));
  EXPECT_EQ(LogCount(Text(text_id::kUpdateFailed)), 0u);
}

// Every change a run makes on the unit is journaled first and cleared once
// resolved, so a run that kept its link leaves only its handler copy for
// the next run to delete: whether it applied everything or undid a
// transaction.
TEST_F(UpdateWorkerTest, RunThatKeptItsLinkLeavesOnlyItsHandlerCopyInTheJournal) {
  struct Case {
    const char* name;
    std::vector<sim::FaultRule> faults;
    bool complete;
  };
  const Case cases[] = {
      {"everything applied", {}, true},
      {"transaction undone", {{sim::SimOp::MoveFile, 3, 5}}, false},
  };
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  RunOptions options;
  options.unit_serial = [] { return std::optional<std::string>("JOURNALTEST1"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "unit");
    std::filesystem::remove_all(dir_ / "state");
    Unit("1234", [&](sim::SimUnitConfig& config) { config.faults = c.faults; });
    WriteFileBytes(unit_fs() / "HDD" / "APP" / "old.txt", "old");
    WriteFileBytes(unit_fs() / "HDD" / "APP" / "b.txt", "old b");
    Package("0000", std::string(kCopyA) + kTransactionB);

    outcome_ = RunUpdate(host_, package_.string(), options);
    ExpectReasonOfItsOwn(outcome_);
  ExpectReasonOfItsOwn(outcome_);

    EXPECT_TRUE(outcome_.finished);
    EXPECT_EQ(outcome_.complete(), c.complete);
    UnitJournal journal(JournalPathForSerial("JOURNALTEST1"));
    ASSERT_FALSE(journal.damage());
    EXPECT_TRUE(journal.entries().asides.empty());
    EXPECT_TRUE(journal.entries().transactions.empty());
    ASSERT_EQ(journal.entries().temps.size(), 1u);
    EXPECT_EQ(journal.entries().temps[0].kind, UnitTempKind::Handler);
    ReleaseFWRAPI();
  }
  ::unsetenv("XDG_STATE_HOME");
}

// A cable pulled at any remote call of a run whose last item is a
// transaction: the outcome says "disconnected" whatever else happened, a
// transaction cut by it is never counted as undone, and a run whose items
// were all in place when the link went says that it applied them.
TEST_F(UpdateWorkerTest, LinkLostAtAnyCallIsToldAsDisconnectedNeverAsUndone) {
  // Record which kinds of interruption occurred. Without them the loop could pass while never
  // reaching the cases it is about.
  bool seen_applied = false, seen_cut = false;
  // Pulls the cable one call later in each round, until a run ends before its pull is due.
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("link lost at call " + std::to_string(n));
    // An upper bound, so that a run which keeps making calls fails the test instead of looping for
    // ever.
    ASSERT_LT(n, 400u) << "the run never ends its remote calls";
    ReleaseFWRAPI();
    sink_.Clear();
    std::filesystem::remove_all(dir_ / "unit");
    Unit("1234", [&](sim::SimUnitConfig& c) { c.drop_link_at_call = n; });
    WriteFileBytes(unit_fs() / "HDD" / "APP" / "old.txt", "old");
    WriteFileBytes(unit_fs() / "HDD" / "APP" / "b.txt", "old b");
    Package("0000", kTransactionB);

    Run();

    // The simulated unit leaves this marker when its link drops. No marker means that the run
    // needed fewer than n calls, and the loop is done.
    if (!std::filesystem::exists(unit_dir() / "unplugged")) {
      EXPECT_TRUE(outcome_.complete()) << "a run the link outlived";
      break;
    }
    // pulled once the unit took the restart: the run is complete
    if (LogCount(Text(text_id::kUnitRestarting)) == 1) {
      // Losing the link is expected once the unit restarts, so it does not count against the run.
      EXPECT_TRUE(outcome_.complete());
      continue;
    }
    // a link that never came up ends the run with Connect's own text
    if (!outcome_.finished && LogCount(Text(text_id::kUpdateFailed)) == 0) continue;
    EXPECT_TRUE(outcome_.disconnected);
    EXPECT_FALSE(outcome_.complete());
    EXPECT_TRUE(outcome_.undone.empty()) << "a transaction cut by the lost link was counted as undone";
    // The items were all in place and only the restart was missed, so the run counts as finished
    // and disconnected at once, and complete() is false.
    if (outcome_.finished) {
      seen_applied = true;
      EXPECT_EQ(UnitFile("HDD/APP/b.txt"), "new contents of b");
      EXPECT_THAT(OutcomeReport(outcome_), ElementsAre(Text(text_id::kAppliedLinkLost)));
      // The restart step must not look successful when the unit was gone before it took the
      // restart.
      EXPECT_THAT(Icons(3), Not(::testing::Contains(Kind::Done)));
    } else {
      seen_cut = true;
      EXPECT_THAT(OutcomeReport(outcome_), ::testing::Contains(Text(text_id::kUnitDisconnected)));
    }
    // Ends at the first bad call number; the later rounds would mostly repeat the same message.
    if (HasFailure()) break;
  }
  EXPECT_TRUE(seen_applied) << "no pull fell between the last item and the restart";
  EXPECT_TRUE(seen_cut);
}

// Ctrl-C (a stop asked for) while the run goes on: the run stops at the next
// safe point. A NAND step that has begun is written back and mounted first;
// a transaction in progress is undone whole; an item in progress is
// finished; what comes after is left for the next run.
TEST_F(UpdateWorkerTest, AStopAskedForEndsTheRunAtTheNextSafePoint) {
  struct StoppingSink : RecordingSink {
    std::string at;
    void OnStatusText(const std::string& t) override {
      RecordingSink::OnStatusText(t);
      if (t == at) RequestStop();
    }
  };
  const struct {
    uint32_t at;
    bool a_copied;
  } cases[] = {
      {text_id::kFormattingNand, false},  // in the NAND step: written back, nothing after it
      {text_id::kRemovingFile, false},    // in the transaction: undone, nothing after it
      {text_id::kCopyingFile, false},     // the transaction's upload: undone likewise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Text(c.at));
    ReleaseFWRAPI();
    std::filesystem::remove_all(dir_ / "unit");
    Unit("2731");
    WriteFileBytes(unit_fs() / "HDD" / "APP" / "old.txt", "old");
    WriteFileBytes(unit_fs() / "HDD" / "APP" / "b.txt", "old b");
    Package("2731", std::string(kCopyA) + kTransactionB);
    const std::string nand_before = ReadFileBytes(unit_dir() / "nand.img");
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    StoppingSink stopping;
    stopping.at = Text(c.at);
    {
      ScopedSink scoped(stopping);
      outcome_ = RunUpdate(host_, package_.string());
    }
    ClearStopRequest();
    ::unsetenv("XDG_STATE_HOME");

    EXPECT_FALSE(outcome_.finished);
    EXPECT_EQ(outcome_.failure_text, Text(text_id::kStoppedOnRequest));
    EXPECT_EQ(ExplainOutcome(outcome_)->kind, "stopped-by-user");
    EXPECT_EQ(host_.finished, 0);
    EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before) << "the NAND is written back";
    EXPECT_EQ(UnitFile("HDD/APP/b.txt"), "old b");
    EXPECT_EQ(UnitFile("HDD/APP/old.txt"), "old");
    EXPECT_EQ(std::filesystem::exists(unit_fs() / "HDD" / "APP" / "a.txt"), c.a_copied);
    EXPECT_EQ(spy_->Invokes("zelFWSysReboot").size(), 0u);
  }
}

// A transaction of many files cut by a pulled cable mid-upload: the undo
// stops at the first step that finds the link gone and says so once, instead
// of a failed line for every step; the journal keeps them for the next run.
TEST_F(UpdateWorkerTest, AnUndoCutByALostLinkSaysSoOnce) {
  std::string items = "<zelFWUpdateTransaction>";
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    WriteFileBytes(package_ / "payload" / name, std::string(1000, 'n'));
    items += R"(<zelFWUpdateFile file=")" + name + R"(" source-path="payload" target-path="\HDD\APP"/>)";
  }
  items += "</zelFWUpdateTransaction>";
  Unit("1234", [](sim::SimUnitConfig& c) { c.drop_link_after_bytes = 15000; });
  for (int i = 0; i < 20; ++i)
    WriteFileBytes(unit_fs() / "HDD" / "APP" / ("f" + std::to_string(i) + ".txt"), "old");
  Package("0000", items);

  Run();

  EXPECT_TRUE(outcome_.disconnected);
  EXPECT_EQ(LogCount(Text(text_id::kUndoStoppedLinkLost)), 1u);
  for (const std::string& entry : spy_log_) EXPECT_THAT(entry, Not(HasSubstr("Undo step failed")));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(UnitFile("HDD/APP/f" + std::to_string(i) + ".txt"), "old");
}

// Files the run could not delete once they were no longer needed are told
// as left for the next run; the run is complete.
TEST_F(UpdateWorkerTest, LeftoversOfACompleteRunAreToldAsTheNextRunsWork) {
  // the removal's set-aside file cannot be deleted, twice
  Unit("1234", [](sim::SimUnitConfig& c) {
    // Both attempts have to fail. With the first fault alone, the second attempt would delete the
    // file and nothing would be left over.
    c.faults.push_back({sim::SimOp::DeleteFile, 1, 5});
    c.faults.push_back({sim::SimOp::DeleteFile, 2, 5});
  });
  WriteFileBytes(unit_fs() / "HDD" / "APP" / "old.txt", "old");
  Package("0000", kTransactionB);

  Run();

  EXPECT_TRUE(outcome_.complete());
  // Counts files, not attempts: one file failed to go twice.
  EXPECT_EQ(outcome_.leftovers, 1u);
  EXPECT_THAT(OutcomeReport(outcome_),
              ElementsAre(FormatText(Text(text_id::kLeftoversForNextRun), uint32_t{1})));
}

// A second program on a unit that is being updated refuses before it
// touches the unit or its journal, and says which process holds the unit;
// the journal it would have recovered stays exactly as the first run keeps it.
TEST_F(UpdateWorkerTest, ASecondRunOfTheSameUnitRefusesAtOnceAndTouchesNothing) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  Unit("2731");
  Package("2731", kCopyA);
  const std::string serial = "2731LOCKTEST01";
  {
    UnitJournal live(JournalPathForSerial(serial));
    live.RecordUnitTemp(UnitTempKind::Upload, "\\HDD\\APP\\FW0001.tmp");
  }
  const std::string journal_before = ReadFileBytes(JournalPathForSerial(serial));
  const auto unit_before = FolderBytes(unit_dir());
  UnitLock first;
  ASSERT_FALSE(first.Take(serial));
  RunOptions options;
  options.unit_serial = [&] { return std::optional<std::string>(serial); };

  outcome_ = RunUpdate(host_, package_.string(), options);
  ExpectReasonOfItsOwn(outcome_);

  EXPECT_TRUE(outcome_.unit_busy);
  EXPECT_EQ(ExplainOutcome(outcome_)->kind, "unit-locked");
  EXPECT_FALSE(outcome_.finished);
  EXPECT_EQ(outcome_.failure_text,
            FormatText(Text(text_id::kUnitBusy), serial, static_cast<uint32_t>(::getpid())));
  EXPECT_EQ(spy_->open_connections, 0);
  EXPECT_EQ(ReadFileBytes(JournalPathForSerial(serial)), journal_before);
  EXPECT_THAT(Changed(WithoutShellMode(unit_before), WithoutShellMode(FolderBytes(unit_dir()))), ElementsAre());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "state" / "zelfwupd" / (serial + ".Nand.bkp")));

  // the unit free again: the next run takes it and finishes
  first = UnitLock();
  std::filesystem::remove(JournalPathForSerial(serial));
  ReleaseFWRAPI();
  outcome_ = RunUpdate(host_, package_.string(), options);
  ExpectReasonOfItsOwn(outcome_);
  EXPECT_TRUE(outcome_.complete()) << outcome_.failure_text;
  EXPECT_FALSE(outcome_.unit_busy);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "state" / "zelfwupd" / (serial + ".Nand.bkp")));
  ::unsetenv("XDG_STATE_HOME");
}

// A PC disk without room for the new NAND backup beside the last one fails
// the run before the NAND is unmounted or any file of the unit is touched,
// naming the folder and the bytes missing. The INI working copies a killed
// run left in the unit's work folder are gone all the same.
TEST_F(UpdateWorkerTest, APcWithoutRoomForTheNandBackupStopsTheRunBeforeTheUnitIsTouched) {
  ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  Unit("2731");
  Package("2731", kCopyA);
  const std::string serial = "2731PCFULL01";
  const std::filesystem::path state = dir_ / "state" / "zelfwupd";
  // the last backup, as large as the PC's free room and more (sparse: it takes no room)
  WriteFileBytes(state / (serial + ".Nand.bkp"), "");
  const uint64_t free = std::filesystem::space(state).available;
  // far more than the disk holds: other programs freeing room meanwhile change nothing
  std::filesystem::resize_file(state / (serial + ".Nand.bkp"), free + (uint64_t{64} << 30));
  WriteFileBytes(state / (serial + ".work") / "FW0BAD.tmp", "working copy of a killed run");
  const std::string nand_before = ReadFileBytes(unit_dir() / "nand.img");
  const auto unit_before = FolderBytes(unit_fs());
  RunOptions options;
  options.unit_serial = [&] { return std::optional<std::string>(serial); };

  outcome_ = RunUpdate(host_, package_.string(), options);
  ExpectReasonOfItsOwn(outcome_);
  ::unsetenv("XDG_STATE_HOME");

  EXPECT_FALSE(outcome_.finished);
  const std::string start = Text(text_id::kPcNoRoom);
  EXPECT_THAT(outcome_.failure_text, ::testing::StartsWith(FormatText(start.substr(0, start.find("%llu")),
                                                                      state.string())))
      << outcome_.failure_text;
  EXPECT_EQ(ExplainOutcome(outcome_)->kind, "pc-no-room");
  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before);
  // refused before the link was opened: not even the handler was copied
  EXPECT_EQ(FolderBytes(unit_fs()), unit_before);
  EXPECT_EQ(spy_->Invokes("zelFWSysReboot").size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(state / (serial + ".work")));
}

// Room that can only be known once the package is loaded (here: a first
// NAND backup, as large as the unit says its NAND is) is refused after the
// handler copy: the text says that the copy is all the run left there.
TEST_F(UpdateWorkerTest, ARefusalForThePcsRoomAfterTheHandlerCopySaysWhatItLeft) {
  Unit("2731");
  Package("2731", kCopyA);
  spy_->after_invoke = [](const InvokeRecord& call, uint32_t* out_size, uint8_t** out) {
    // a NAND larger than any disk here: 8192 blocks of 16 MiB
    if (call.function == "zelFWSysNandUmount" && *out_size >= 8) {
      StoreLe32(*out, 8192);
      StoreLe32(*out + 4, 16u << 20);
    }
  };
  const auto unit_before = FolderBytes(unit_fs() / "HDD");

  Run();

  EXPECT_FALSE(outcome_.finished);
  EXPECT_EQ(ExplainOutcome(outcome_)->kind, "pc-no-room");
  EXPECT_THAT(outcome_.failure_text, HasSubstr("it holds only the copy of the update's device handler (\\FW"))
      << outcome_.failure_text;
  EXPECT_EQ(FolderBytes(unit_fs() / "HDD"), unit_before);
  EXPECT_EQ(spy_->Invokes("zelFWSysNandMount").size(), 1u) << "the NAND is mounted again";
}

TEST_F(UpdateWorkerTest, UnitThatRejectsTheRebootStillOffersFinish) {
  // The NAND step is skipped for this model and a plain copy makes no handler call, so the first
  // handler call, the one that fails, is the restart.
  Unit("1234", [](sim::SimUnitConfig& c) { c.faults.push_back({sim::SimOp::Invoke, 1, 31}); });
  Package("0000", kCopyA);

  Run();

  EXPECT_EQ(LogCount(Text(text_id::kRestartingUnit)), 1u);
  EXPECT_EQ(LogCount(Text(text_id::kUnitRestarting)), 0u);
  // The files are already in place by then, so a refused restart leaves the step done and the user
  // still gets the finish. Only the log lacks the line saying that the unit restarts.
  EXPECT_THAT(Icons(3), ElementsAre(Kind::Running, Kind::Done));
  EXPECT_EQ(host_.finished, 1);
}

TEST_F(UpdateWorkerTest, FreeSpaceOf4GiBOrMoreIsMeasuredInFull) {
  Unit("1234");
  Package("0000", kCopyA);
  RunUpdate(host_, "/nonexistent");  // fails at once: no package there
  // 4294967296 + 10 = 4294967306. Cut to 32 bits this would read as 10, and the 17 bytes of a.txt
  // would be turned away for lack of room.
  const uint64_t big = (4ull << 30) + 10;  // low 32 bits: 10 bytes, too few for a.txt
  spy_->free_space = [&](const std::string&) { return big; };
  // Drops the entries of the deliberate failure, so the counts below belong to the real run.
  sink_.Clear();

  Run();

  EXPECT_EQ(host_.finished, 1);
  EXPECT_EQ(UnitFile("HDD/APP/a.txt"), "new contents of a");
  EXPECT_EQ(LogCount(FormatText(Text(text_id::kFreeSpaceHdd), big)), 1u);
  EXPECT_EQ(LogCount(FormatText(Text(text_id::kFreeSpaceRoot), big)), 1u);
  // Checks the formatter by itself. The two counts above use it on both sides and would agree even
  // if it shortened the number.
  EXPECT_THAT(FormatText(Text(text_id::kFreeSpaceHdd), big), HasSubstr("4294967306"));
}

TEST_F(UpdateWorkerTest, LinkThatDoesNotComeUpEndsTheRunWithItsText) {
  Unit("2731");
  // Unplugged after the unit is made, so the folder exists and only the connection fails.
  sim::SetSimUnitPlugged(unit_dir(), false);
  Package("2731", kCopyA);

  Run();

  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Failed));
  // The log keeps the line end that the outcome's text drops.
  EXPECT_EQ(spy_log_.back(), "Unit not connected\n");
  ExpectFailed("Unit not connected");
  EXPECT_EQ(LogCount(Text(text_id::kUpdateFailed)), 0u);
  EXPECT_EQ(host_.cancel_shown, 1);
}

TEST_F(UpdateWorkerTest, FailureThatIsNoStandardExceptionEndsTheRunWithoutLogging) {
  Unit("1234");
  Package("0000", kCopyA);
  RunUpdate(host_, "/nonexistent");
  // Throws something not derived from the standard exception class, in the middle of the
  // free-space query, so the run's handler for ordinary errors does not see it.
  spy_->free_space = [](const std::string&) -> uint64_t { throw OutOfMemoryError{"test"}; };
  sink_.Clear();
  // Taken after the first run, so the comparison at the end covers only the second.
  const int closes = spy_->close_connections;

  Run();

  EXPECT_THAT(Icons(0), ElementsAre(Kind::Running, Kind::Failed));
  // One from the run on the missing package and one from this run, since the host's counters are
  // not reset in between.
  EXPECT_EQ(host_.cancel_shown, 2);
  EXPECT_EQ(host_.finished, 0);
  EXPECT_THAT(spy_log_, Not(::testing::Contains(Text(text_id::kUpdateFailed))));
  // the run logged only that the package is unsigned, which is no reason:
  // the log gives none and neither does the outcome
  EXPECT_THAT(spy_log_, ElementsAre(Text(text_id::kPackageUnsigned)));
  EXPECT_FALSE(outcome_.finished);
  EXPECT_EQ(outcome_.failure_text, "");
  EXPECT_EQ(spy_->close_connections, closes) << "Disconnect is not called";
}

}  // namespace
}  // namespace zelfw::testing
