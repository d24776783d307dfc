#pragma once
// The progress page of the terminal: status line, detail text, the overall
// and phase bars and the four steps. On a terminal the block is redrawn in
// place; otherwise every change is printed as one plain line.
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/output/output.h"
#include "run/update_host.h"

namespace zelfw::cli {

class TerminalSink : public OutputSink {
 public:
  // labels: the four step labels (texts 10304 to 10307).
  TerminalSink(std::FILE* out, bool in_place, std::array<std::string, 4> labels);

  void OnStatusText(const std::string& text) override;
  void OnDetailText(const std::string& text) override;
  void OnBarRange(ProgressBar bar, int low, int high) override;
  void OnBarPosition(ProgressBar bar, int pos) override;
  void OnStepState(int step, StepIconKind kind) override;
  // A line of its own above the drawn block (or among the plain lines).
  void OnNotice(const std::string& text) override;
  // Beside the overall bar on a terminal; a plain line when its text changes.
  void OnTimeRemaining(const TimeRemaining& remaining) override;
  void OnUnitWorking(const std::string& text) override;

  // After the run: on a terminal the block shows in place of its detail
  // line why the run failed (and that the unit was disconnected) or which
  // transactions were undone, wrapped to the terminal's width. Plain lines
  // get nothing more; the closing lines say how the run ended.
  void ShowOutcome(const UpdateOutcome& outcome);

 private:
  struct Step {
    std::string label;
    int kind = -1;  // no icon yet
  };
  void Changed(const std::string& plain_line);
  void PrintPendingProgress();
  void PrintLine(const std::string& line);
  void Redraw();

  std::mutex mu_;
  std::FILE* out_;
  bool in_place_;
  std::string status_;
  std::string detail_;
  // The paragraphs ShowOutcome put in place of the detail line.
  std::vector<std::string> report_;
  int overall_ = 0;
  int phase_ = 0;
  std::string time_remaining_;
  // the unit working on a step of its own, under the bars
  std::string unit_working_;
  // Plain lines: the overall bar moved and its line waits for the phase bar.
  bool progress_pending_ = false;
  std::array<Step, 4> steps_;
  int drawn_lines_ = 0;
};

// The columns a line may use on the terminal out is (79 when not one).
size_t TerminalWidth(std::FILE* out);
// Code points, as the terminal lines count them.
size_t TextWidth(const std::string& text);
// "[####------]  40%": pos percent of a bar of cells characters.
std::string TerminalBar(int pos, int cells);

// One line of text fit for a terminal: control characters become spaces and
// the text is cut at width characters (0: no limit).
std::string TerminalLine(const std::string& text, size_t width);

// The text as terminal lines of at most width characters: broken at its
// line feeds and at the last space that fits, or inside a word longer than
// a line; control characters become spaces.
std::vector<std::string> WrapTerminalText(const std::string& text, size_t width);

// "done", "running", "warning", "failed".
const char* StepKindName(StepIconKind kind);

}  // namespace zelfw::cli
