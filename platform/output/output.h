#pragma once
// Status, progress and log output of an update run. Plain functions callable
// from the worker and everything it calls; they write the log file and
// forward to one process-wide OutputSink (the progress page, the terminal
// front end, or a recording sink in tests). None of them raises.
#include <fmt/printf.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/lang/language.h"
#include "platform/output/time_remaining.h"

namespace zelfw {

enum class StepIconKind : uint32_t { Done = 0, Running = 1, Warning = 2, Failed = 3 };

enum class ProgressBar { Overall, Phase };

// What a front end is told while a run goes on. The calls come from the
// worker thread; a sink must not make the worker wait for a user interface.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void OnStatusText(const std::string& text) = 0;
  virtual void OnDetailText(const std::string& text) = 0;
  virtual void OnBarRange(ProgressBar bar, int low, int high) = 0;
  virtual void OnBarPosition(ProgressBar bar, int pos) = 0;
  // step: 0 to 3.
  virtual void OnStepState(int step, StepIconKind kind) = 0;
  // Every log entry as written (after formatting), for front ends that echo it.
  virtual void OnLogEntry(const std::string& text) {}
  // Something the user should know about the run that is neither its status
  // nor a log entry (a package file taken from outside its folder).
  virtual void OnNotice(const std::string& text) {}
  // The run's time remaining, once settled, at most once a second of the
  // program's clock (see time_remaining.h).
  virtual void OnTimeRemaining(const TimeRemaining& remaining) {}
  // In the time remaining's place while the unit runs a step on its own (a
  // NAND scan or format): that it is still working; empty when it is done.
  virtual void OnUnitWorking(const std::string& text) {}
};

// The sink in use (nullptr: output goes only to the log). Set before the
// worker starts.
void SetOutputSink(OutputSink* sink);
OutputSink* GetOutputSink();

// The log file, "zelFWUpd.log" in the current directory unless changed.
void SetLogFilePath(const std::string& path);
const std::string& LogFilePath();
// Why an entry could not be written to the log file named now (the system's
// message, or that it is not a regular file); nothing while every entry was.
// A log that is a pipe, a device, a socket or a symbolic link is not written.
std::optional<std::string> LogWriteFailure();

// Formats a printf-style text ("%d", "%u", "%x", "%ls", "%llu", ...). A text
// whose conversions do not fit its arguments yields the text itself rather
// than a crash.
template <typename... Args>
std::string FormatText(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format);
  } else {
    try {
      return fmt::sprintf(format, args...);
    } catch (const std::exception&) {
      return std::string(format);
    }
  }
}

// Appends one entry: a line feed, then the text, LF stored as CR LF,
// characters up to 255 as one byte, others as '?'.
void AppendLogEntry(const std::string& text);
// An entry for the screen only: the front ends show it and it becomes the
// last entry, but the log file is not touched. For a run refused because
// another program holds the unit: the log it would write into is that
// program's.
void ShowUnloggedEntry(const std::string& text);
// A notice for the front ends only: neither logged nor the run's last entry.
void ShowNotice(const std::string& text);
// Tells the front ends that the unit still works on a step of its own
// (OutputSink::OnUnitWorking); empty: the step is over.
void ShowUnitWorking(const std::string& text);

template <typename... Args>
void LogText(uint32_t id, const Args&... args) {
  AppendLogEntry(FormatText(LoadLanguageString(id), args...));
}
// Logs 8-bit text unchanged (not used as a format).
void LogNarrowText(std::string_view text);
template <typename... Args>
void LogLiteral(std::string_view format, const Args&... args) {
  AppendLogEntry(FormatText(format, args...));
}

void SetDetailBoxText(const std::string& text);
template <typename... Args>
void ShowDetail(uint32_t id, const Args&... args) {
  SetDetailBoxText(FormatText(LoadLanguageString(id), args...));
}
template <typename... Args>
void ShowDetailText(std::string_view format, const Args&... args) {
  SetDetailBoxText(FormatText(format, args...));
}
// The status line shows the text of id, without formatting.
void ShowStatus(uint32_t id);
// Text 10237 in the detail box, without formatting.
void ShowModelMismatch();

void ResetProgress(uint64_t total);
// A new run counts nothing until it sets its total: neither the bars nor the
// unit's "Progress" value move for the bytes sent before (the handler copy),
// as in the program's first run.
void ForgetProgressTotal();
// Counts bytes_done towards the total and moves both bars. Returns the
// overall percentage (which may pass 100), or nothing while no total is set.
std::optional<uint64_t> ReportProgress(uint32_t phase_percent, uint32_t bytes_done);
void SetStepIcon(int step, StepIconKind kind);

// Process-wide run state.
int CurrentStep();
void SetCurrentStep(int step);
uint64_t ProgressTotal();
// The text of the last entry logged since ForgetLastLogEntry ("" if none).
std::string LastLogEntry();
void ForgetLastLogEntry();

}  // namespace zelfw
