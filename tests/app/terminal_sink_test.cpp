// The terminal front end's block at the end of a run: the report of a
// failed run or of undone transactions takes the detail line's place.
#include "app/cli/terminal_sink.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>

#include "platform/lang/language.h"
#include "tests/support/testing.h"

namespace zelfw::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// What the sink wrote, read back from memory.
class Screen {
 public:
  Screen() : file_(open_memstream(&data_, &size_)) {}
  ~Screen() {
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }
  // The lines of the block as last drawn in place.
  std::vector<std::string> LastBlock() {
    std::string text = Text();
    // the last redraw starts by moving the cursor up to the block's top
    for (size_t at = text.rfind("\x1b["); at != std::string::npos && at > 0;
         at = text.rfind("\x1b[", at - 1)) {
      const size_t end = text.find_first_not_of("0123456789", at + 2);
      if (end != at + 2 && end != std::string::npos && text[end] == 'A') {
        text.erase(0, end + 1);
        break;
      }
    }
    std::vector<std::string> lines;
    const std::string clear = "\r\x1b[2K";
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line.rfind(clear, 0) == 0) line.erase(0, clear.size());
      lines.push_back(line);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

class TerminalSinkOutcomeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(LoadLanguageLibraries(zelfw::testing::BinDir(), 0x0409), LanguageLoadResult::kOk);
  }
  static void TearDownTestSuite() { FreeLanguageLibraries(); }

  // A sink mid-run: a status, a detail line and the third step running.
  static void Run(TerminalSink& sink) {
    sink.OnStatusText("Installing firmware...");
    sink.OnDetailText("Copied 40% (900 KiB/s)");
    sink.OnStepState(2, StepIconKind::Failed);
  }
  static std::array<std::string, 4> Labels() { return {"one", "two", "three", "four"}; }
  static std::vector<std::string> Block(const std::vector<std::string>& middle) {
    std::vector<std::string> lines = {"Installing firmware..."};
    lines.insert(lines.end(), middle.begin(), middle.end());
    for (const char* line : {"overall [------------------------------]   0%",
                             "phase   [------------------------------]   0%", "[    ] one",
                             "[    ] two", "[FAIL] three", "[    ] four"})
      lines.emplace_back(line);
    return lines;
  }
};

TEST_F(TerminalSinkOutcomeTest, ReportTakesTheDetailLinesPlace) {
  const std::string failure(60, 'x');
  const std::string long_failure = "Copying " + std::string(90, 'y') + " failed.";
  UpdateOutcome undone;
  undone.finished = true;
  undone.undone = {{3, "\\HDD\\MAPS\\Regions.idx", "The disk is full.\r\n"}, {5, "", "Denied."}};
  UpdateOutcome disconnected;
  disconnected.failure_text = long_failure;
  disconnected.disconnected = true;
  UpdateOutcome failed;
  failed.failure_text = failure;

  struct Case {
    const char* name;
    UpdateOutcome outcome;
    std::vector<std::string> report;
  };
  const std::vector<Case> cases = {
      {"failed", failed, {"The update failed:", failure}},
      // a word longer than the line is cut at the width (79 off a terminal)
      {"disconnected",
       disconnected,
       {"The update failed:", "Copying", std::string(79, 'y'), std::string(11, 'y') + " failed.",
        LoadLanguageString(text_id::kUnitDisconnected)}},
      {"undone",
       undone,
       {"The update finished, but part of the package was undone and not applied:",
        "Transaction 3 (\\HDD\\MAPS\\Regions.idx): The disk is full.",
        "Transaction 5 (no files): Denied."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen;
    TerminalSink sink(screen.file(), /*in_place=*/true, Labels());
    Run(sink);
    ASSERT_EQ(screen.LastBlock(), Block({"Copied 40% (900 KiB/s)"}));
    sink.ShowOutcome(c.outcome);
    EXPECT_THAT(screen.LastBlock(), ElementsAreArray(Block(c.report)));
    // the block drawn next starts where the grown block starts
    sink.OnStepState(3, StepIconKind::Done);
    const std::string text = screen.Text();
    EXPECT_NE(text.find(fmt::format("\x1b[{}A", Block(c.report).size())), std::string::npos);
  }
}

TEST_F(TerminalSinkOutcomeTest, NothingMoreForACompleteRunOrOnPlainLines) {
  UpdateOutcome complete;
  complete.finished = true;
  UpdateOutcome failed;
  failed.failure_text = "failed";
  {
    Screen screen;
    TerminalSink sink(screen.file(), /*in_place=*/true, Labels());
    Run(sink);
    const std::string before = screen.Text();
    sink.ShowOutcome(complete);
    EXPECT_EQ(screen.Text(), before);
  }
  {
    // the closing lines say how the run ended; nothing is said twice
    Screen screen;
    TerminalSink sink(screen.file(), /*in_place=*/false, Labels());
    Run(sink);
    const std::string before = screen.Text();
    sink.ShowOutcome(failed);
    EXPECT_EQ(screen.Text(), before);
  }
}

TEST(WrapTerminalTextTest, BreaksAtSpacesLineFeedsAndInsideLongWords) {
  EXPECT_THAT(WrapTerminalText("", 10), ElementsAre(""));
  EXPECT_THAT(WrapTerminalText("one two three", 0), ElementsAre("one two three"));
  EXPECT_THAT(WrapTerminalText("one two three", 7), ElementsAre("one two", "three"));
  EXPECT_THAT(WrapTerminalText("one two three", 8), ElementsAre("one two", "three"));
  EXPECT_THAT(WrapTerminalText("abcdefghij", 4), ElementsAre("abcd", "efgh", "ij"));
  EXPECT_THAT(WrapTerminalText("a\nb\tc", 10), ElementsAre("a", "b c"));
  // characters, not bytes, count
  EXPECT_THAT(WrapTerminalText("Gerät Gerät", 5), ElementsAre("Gerät", "Gerät"));
}

}  // namespace
}  // namespace zelfw::cli
