/*
 * Drives the output module through its free functions and checks what comes out at two ends: the
 * bytes of a log file in a temporary folder and the calls a recording sink received. The log path,
 * progress totals and current step belong to the module, not to the fixture, so they carry over
 * from test to test. The fixture therefore sets them before a test body runs and puts the log path
 * back afterwards.
 */
#include "platform/output/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "tests/support/recording_sink.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

class OutputTest : public ::testing::Test {
 protected:
  // Progress total and step go back to 0 here because an earlier test may have left its own values
  // in the module.
  void SetUp() override {
    SetLogFilePath((dir_ / "zelFWUpd.log").string());
    ResetProgress(0);
    SetCurrentStep(0);
  }
  void TearDown() override { SetLogFilePath("zelFWUpd.log"); }
  std::string Log() { return testing::ReadFileBytes(dir_ / "zelFWUpd.log"); }

  testing::TemporaryDirectory dir_;
  // Must stay declared before scoped_, which is built from it and is destroyed first.
  RecordingSink sink_;
  ScopedSink scoped_{sink_};
};

TEST_F(OutputTest, LogKeepsTheTextsOwnTabsAndCarriageReturns) {
  LogLiteral("Parse XML...\t\t\t\t\t\t\t\r");
  LogLiteral("Validation...\t\t\t\t\t\t\r");
  EXPECT_EQ(Log(),
            "\r\nParse XML...\t\t\t\t\t\t\t\r"
            "\r\nValidation...\t\t\t\t\t\t\r");
}

TEST_F(OutputTest, LogTranslatesLineFeedsAndAppendsAcrossCalls) {
  // An entry opens with CR LF and its own line feed becomes CR LF, so two pairs stand between the
  // entries.
  LogLiteral("Unit not connected\n");
  LogLiteral("next");
  EXPECT_EQ(Log(), "\r\nUnit not connected\r\n\r\nnext");
}

TEST_F(OutputTest, InsertedPercentSignIsStoredUnchanged) {
  LogLiteral("Couldn't open file %ls\n", std::string("\\HDD\\100%done.txt"));
  EXPECT_EQ(Log(), "\r\nCouldn't open file \\HDD\\100%done.txt\r\n");
}

TEST_F(OutputTest, CharactersAbove255BecomeQuestionMarks) {
  // The letter e is a hex digit and would lengthen the escape before it, hence \x65 here and the
  // split literal below.
  LogLiteral("Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC");  // "Grüße €"
  EXPECT_EQ(Log(), "\r\nGr\xFC\xDF" "e ?");
}

TEST_F(OutputTest, NarrowTextIsLoggedUnformatted) {
  LogNarrowText("100% %s done");
  EXPECT_EQ(Log(), "\r\n100% %s done");
}

TEST_F(OutputTest, MismatchedConversionsYieldTextNotCrash) {
  EXPECT_EQ(FormatText("%d and %ls", std::string("x")), "%d and %ls");
  EXPECT_EQ(FormatText("%ls=%x", std::string("Error"), 0x1fu), "Error=1f");
  EXPECT_EQ(FormatText("%llu bytes", uint64_t{5000000000ull}), "5000000000 bytes");
}

TEST_F(OutputTest, ReportProgressWithoutTotalChangesNothing) {
  // The total is still 0 from SetUp, so no percentage can be formed.
  ReportProgress(50, 10);
  EXPECT_TRUE(sink_.Positions(ProgressBar::Phase).empty());
  EXPECT_TRUE(sink_.Positions(ProgressBar::Overall).empty());
}

TEST_F(OutputTest, ReportProgressMovesBarsAndKeepsThemInRange) {
  ResetProgress(200);
  // The second argument adds up: 50 of 200 gives 25, then 100 of 200 gives 50. The third call
  // would give 250 of 200, and neither bar receives a value from it.
  ReportProgress(10, 50);
  ReportProgress(20, 50);
  ReportProgress(101, 150);  // overall 125 %, phase above 100
  EXPECT_EQ(sink_.Positions(ProgressBar::Overall), (std::vector<int>{25, 50}));
  EXPECT_EQ(sink_.Positions(ProgressBar::Phase), (std::vector<int>{10, 20}));
}

TEST_F(OutputTest, OnlyRunningMovesTheCurrentStep) {
  SetStepIcon(2, StepIconKind::Running);
  SetStepIcon(3, StepIconKind::Failed);
  // Running for step 7 leaves the current step at 2.
  SetStepIcon(7, StepIconKind::Running);
  EXPECT_EQ(CurrentStep(), 2);
  EXPECT_EQ(sink_.StepStates(2), (std::vector{StepIconKind::Running}));
  EXPECT_EQ(sink_.StepStates(3), (std::vector{StepIconKind::Failed}));
}

TEST_F(OutputTest, LastLogEntryIsTheTextAsLoggedUntilForgotten) {
  ForgetLastLogEntry();
  EXPECT_EQ(LastLogEntry(), "");
  LogLiteral("first");
  LogLiteral("%d blocks\n", 3);
  EXPECT_EQ(LastLogEntry(), "3 blocks\n");
  ForgetLastLogEntry();
  EXPECT_EQ(LastLogEntry(), "");
}

// The log is the working folder's zelFWUpd.log, where anyone may have put
// something else: a pipe nobody reads (which once held the run forever), a
// device, or a link to a file of someone else's. None is written; the entry
// still reaches the screen and the failure is known for the closing line.
TEST_F(OutputTest, ALogThatIsNotARegularFileIsNotWrittenAndSaysSo) {
  const std::filesystem::path victim = dir_ / "victim";
  testing::WriteFileBytes(victim, "kept");
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
      {"pipe", [](const std::filesystem::path& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); }},
      {"link", [&](const std::filesystem::path& log) { std::filesystem::create_symlink(victim, log); }},
  };
  for (const auto& [what, plant] : cases) {
    // A folder per case lets both plant the same file name.
    const std::filesystem::path log = dir_ / what / "zelFWUpd.log";
    std::filesystem::create_directories(log.parent_path());
    SetLogFilePath(log.string());
    plant(log);
    // In the second round this also shows that setting a path clears the failure the pipe left
    // behind.
    EXPECT_EQ(LogWriteFailure(), std::nullopt) << what;

    LogLiteral("Execute...");

    EXPECT_NE(LogWriteFailure(), std::nullopt) << what;
    EXPECT_EQ(LastLogEntry(), "Execute...") << what;
    EXPECT_EQ(testing::ReadFileBytes(victim), "kept") << what;
  }
  // a regular log written in full says nothing
  SetLogFilePath((dir_ / "zelFWUpd.log").string());
  LogLiteral("Execute...");
  EXPECT_EQ(LogWriteFailure(), std::nullopt);
}

}  // namespace
}  // namespace zelfw
