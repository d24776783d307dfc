/*
 * Shows the progress of an update either as a block that is redrawn in place or as plain lines,
 * one for each change. Handlers store the new value under the mutex and pass a plain line to
 * Changed, which redraws the whole block or prints that line. Changed, PrintPendingProgress,
 * PrintLine and Redraw take no lock themselves and count on the caller holding it. Redrawing
 * depends on drawn_lines_ matching the rows on the screen, so text is first cut or wrapped to the
 * terminal's width.
 */
#include "app/cli/terminal_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/lang/language.h"
#include "platform/output/time_remaining_text.h"
#include "platform/text/text.h"
#include "run/outcome_report.h"

namespace zelfw::cli {
namespace {

constexpr int kBarWidth = 30;

std::string Bar(int pos) { return TerminalBar(pos, kBarWidth); }

size_t Width(const std::string& text) { return TextWidth(text); }

// Takes an int because a step's stored kind may be none of the enum's values; such a step gets an
// empty mark.
std::string Mark(int kind) {
  switch (kind) {
    case static_cast<int>(StepIconKind::Done): return LoadLanguageString(text_id::kCliMarkDone);
    case static_cast<int>(StepIconKind::Running): return LoadLanguageString(text_id::kCliMarkRunning);
    case static_cast<int>(StepIconKind::Warning): return LoadLanguageString(text_id::kCliMarkWarning);
    case static_cast<int>(StepIconKind::Failed): return LoadLanguageString(text_id::kCliMarkFailed);
    default: {
      // as wide as a mark, so that the labels line up
      const size_t width = Width(LoadLanguageString(text_id::kCliMarkDone));
      // A mark 4 wide gives two spaces between the brackets. The comparison keeps the unsigned
      // subtraction from wrapping for a very short mark.
      return "[" + std::string(width > 2 ? width - 2 : 0, ' ') + "]";
    }
  }
}

// The step's state in the plain lines; the JSON events keep StepKindName.
std::string StepKindText(StepIconKind kind) {
  switch (kind) {
    case StepIconKind::Done: return LoadLanguageString(text_id::kCliStepDone);
    case StepIconKind::Running: return LoadLanguageString(text_id::kCliStepRunning);
    case StepIconKind::Warning: return LoadLanguageString(text_id::kCliStepWarning);
    case StepIconKind::Failed: return LoadLanguageString(text_id::kCliStepFailed);
  }
  return StepKindName(kind);
}

}  // namespace

// One column less than the terminal has, so that a full row does not touch the last column and
// wrap: 80 columns give 79. The same 79 is used when out is no terminal or reports no usable
// width.
size_t TerminalWidth(std::FILE* out) {
  winsize ws{};
  if (::ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col - 1u;
  return 79;
}

// Counts code points, not bytes, so that a letter such as ü, two bytes in UTF-8, counts as one.
size_t TextWidth(const std::string& text) { return Utf8ToCodePoints(text).size(); }

// Only the filled part is clamped; the number is printed as given. With 30 cells, 50 fills 15 and
// 99 fills 29, since the division rounds down, so the bar is full only from 100 on.
std::string TerminalBar(int pos, int cells) {
  const int filled = std::clamp(pos, 0, 100) * cells / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(cells - filled), '-') + fmt::format("] {:3}%", pos);
}

// Width 0 means no limit. Control characters become spaces, because a line feed or an escape
// sequence in the text would upset the row count that Redraw relies on.
std::string TerminalLine(const std::string& text, size_t width) {
  std::string line;
  size_t count = 0;
  for (char32_t cp : Utf8ToCodePoints(text)) {
    if (width && count == width) break;
    AppendUtf8(line, cp < 0x20 || cp == 0x7F ? U' ' : cp);
    ++count;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// With width 5, "abc defg" grows to "abc de", breaks at the space, and gives "abc" and "defg".
// Line feeds start a new row, and width 0 turns wrapping off.
std::vector<std::string> WrapTerminalText(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::u32string row;
  auto emit = [&](std::u32string_view cps) {
    std::string line;
    for (char32_t cp : cps) AppendUtf8(line, cp);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
  };
  for (char32_t cp : Utf8ToCodePoints(text)) {
    if (cp == U'\n') {
      emit(row);
      row.clear();
      continue;
    }
    row.push_back(cp < 0x20 || cp == 0x7F ? U' ' : cp);
    if (width == 0 || row.size() <= width) continue;
    // one character too many: break at the last space, else before it
    const size_t space = row.find_last_of(U' ', width);
    // A space at the very start is no use as a break, as it would give an empty row; the word is
    // then cut at the width.
    const size_t cut = space == std::u32string::npos || space == 0 ? width : space;
    emit(std::u32string_view(row).substr(0, cut));
    // The space at the break is dropped. After a cut inside a word, the surplus character stays
    // and begins the next row.
    row.erase(0, row[cut] == U' ' ? cut + 1 : cut);
  }
  emit(row);
  return lines;
}

// The table follows the enum's numeric order, so the two must change together.
const char* StepKindName(StepIconKind kind) {
  static constexpr const char* kNames[] = {"done", "running", "warning", "failed"};
  auto i = static_cast<uint32_t>(kind);
  return i < 4 ? kNames[i] : "unknown";
}

TerminalSink::TerminalSink(std::FILE* out, bool in_place, std::array<std::string, 4> labels)
    : out_(out), in_place_(in_place) {
  for (size_t i = 0; i < steps_.size(); ++i) steps_[i].label = std::move(labels[i]);
}

void TerminalSink::OnStatusText(const std::string& text) {
  std::lock_guard lock(mu_);
  status_ = text;
  Changed(FormatText(LoadLanguageString(text_id::kCliStatusLine), TerminalLine(text, 0)));
}

void TerminalSink::OnDetailText(const std::string& text) {
  std::lock_guard lock(mu_);
  if (detail_ == text) return;
  detail_ = text;
  Changed(FormatText(LoadLanguageString(text_id::kCliDetailLine), TerminalLine(text, 0)));
}

// Bar positions are drawn as percentages whatever range is announced.
void TerminalSink::OnBarRange(ProgressBar, int, int) {}

// If the overall bar goes from 10 to 11 and the phase bar stays at 40, the phase call still prints
// the line, because the first move is remembered.
void TerminalSink::OnBarPosition(ProgressBar bar, int pos) {
  std::lock_guard lock(mu_);
  const bool phase_bar = bar == ProgressBar::Phase;
  int& value = phase_bar ? phase_ : overall_;
  const bool moved = value != pos;
  value = pos;
  if (in_place_) {
    if (moved) Redraw();
    return;
  }
  // A report sets the overall bar, then the phase bar: one line shows both,
  // printed once the phase bar has its new value.
  progress_pending_ = progress_pending_ || moved;
  if (phase_bar) PrintPendingProgress();
}

void TerminalSink::OnStepState(int step, StepIconKind kind) {
  std::lock_guard lock(mu_);
  // Has to come before the indexing below; steps outside 0 to 3 are ignored.
  if (step < 0 || step > 3) return;
  steps_[static_cast<size_t>(step)].kind = static_cast<int>(kind);
  Changed(FormatText(LoadLanguageString(text_id::kCliStepLine), step, StepKindText(kind),
                     TerminalLine(steps_[static_cast<size_t>(step)].label, 0)));
}

void TerminalSink::OnNotice(const std::string& text) {
  std::lock_guard lock(mu_);
  if (!in_place_) {
    // Progress that is still held back belongs before the notice, so it is printed first.
    PrintPendingProgress();
    PrintLine(text);
    return;
  }
  // the block is drawn again below the notice, which stays on the screen
  std::string block;
  // Goes up to the block's first row and erases from there to the end of the screen, which makes
  // room for the notice.
  if (drawn_lines_ > 0) block += fmt::format("\x1b[{}A\r\x1b[J", drawn_lines_);
  for (const std::string& row : WrapTerminalText(text, TerminalWidth(out_))) block += row + "\n";
  std::fputs(block.c_str(), out_);
  // The cursor now stands below the notice; with the old count Redraw would move up and write over
  // it.
  drawn_lines_ = 0;
  Redraw();
}

void TerminalSink::OnTimeRemaining(const TimeRemaining& remaining) {
  std::lock_guard lock(mu_);
  std::string text = TimeRemainingText(remaining);
  // Many reports give the same text, and only a changed one is worth a line.
  if (text == time_remaining_) return;
  time_remaining_ = std::move(text);
  Changed(time_remaining_);
}

void TerminalSink::OnUnitWorking(const std::string& text) {
  std::lock_guard lock(mu_);
  if (text == unit_working_) return;
  unit_working_ = text;
  // the end of the step only takes the line away
  if (unit_working_.empty()) {
    if (in_place_) Redraw();
    return;
  }
  Changed(unit_working_);
}

void TerminalSink::ShowOutcome(const UpdateOutcome& outcome) {
  std::lock_guard lock(mu_);
  // Plain lines show no report here. In place, it takes the detail line's place in the block.
  if (!in_place_) return;
  std::vector<std::string> report = OutcomeReport(outcome);
  if (report.empty()) return;
  report_ = std::move(report);
  Redraw();
}

void TerminalSink::Changed(const std::string& plain_line) {
  if (in_place_) {
    Redraw();
    return;
  }
  // An overall value whose report set no phase bar still gets its line.
  PrintPendingProgress();
  PrintLine(plain_line);
}

void TerminalSink::PrintPendingProgress() {
  if (!progress_pending_) return;
  progress_pending_ = false;
  PrintLine(FormatText(LoadLanguageString(text_id::kCliProgressLine), overall_, phase_));
}

void TerminalSink::PrintLine(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  // Flushed at once, so that a reader at the other end of a pipe sees each line as it happens.
  std::fflush(out_);
}

void TerminalSink::Redraw() {
  const size_t width = TerminalWidth(out_);
  std::string block;
  // The cursor rests just below the last block, so going up by its row count reaches the status
  // row.
  if (drawn_lines_ > 0) block += fmt::format("\x1b[{}A", drawn_lines_);
  int count = 0;
  auto line = [&](const std::string& text) {
    // Each call must fill exactly one screen row, which is why the text is cut to the width before
    // the row is counted.
    block += "\r\x1b[2K" + TerminalLine(text, width) + "\n";
    ++count;
  };
  line(status_);
  if (report_.empty()) line(detail_);
  for (const std::string& paragraph : report_) {
    for (const std::string& row : WrapTerminalText(paragraph, width)) line(row);
  }
  // both bar names padded to the longer one and a space
  std::string overall = LoadLanguageString(text_id::kCliOverallBar);
  std::string phase = LoadLanguageString(text_id::kCliPhaseBar);
  // Names 7 and 5 wide give 8, so they get one and three spaces and both bars start in the same
  // column.
  const size_t names = std::max(Width(overall), Width(phase)) + 1;
  overall += std::string(names - Width(overall), ' ');
  phase += std::string(names - Width(phase), ' ');
  line(overall + Bar(overall_) + (time_remaining_.empty() ? "" : "  " + time_remaining_));
  line(phase + Bar(phase_));
  if (!unit_working_.empty())
    for (const std::string& row : WrapTerminalText(unit_working_, width)) line(row);
  for (const Step& s : steps_) line(Mark(s.kind) + " " + s.label);
  drawn_lines_ = count;
  std::fputs(block.c_str(), out_);
  std::fflush(out_);
}

}  // namespace zelfw::cli
