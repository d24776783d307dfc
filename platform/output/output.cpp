#include "platform/output/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/io/file_io.h"
#include "platform/io/unique_fd.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

OutputSink* g_sink = nullptr;
std::string g_log_path = "zelFWUpd.log";
// Read by the front ends on the UI thread, written by the worker.
std::atomic<int> g_current_step{0};
uint64_t g_total = 0;
uint64_t g_counted = 0;
std::mutex g_last_entry_mu;
std::string g_last_entry;

// The bytes stored for one entry: text mode turns every LF into CR LF, and
// each character is one byte; characters above 255 have no byte and become '?'.
std::string EncodeLogEntry(const std::string& text) {
  std::string bytes = "\r\n";
  for (char32_t cp : Utf8ToCodePoints(text)) {
    if (cp == U'\n')
      bytes += "\r\n";
    else
      bytes += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return bytes;
}

// One open of the log, closed when the entry is written; a new log gets the
// rights fopen "ab" gives: 0666 less the umask. Only a regular file is a
// log: a pipe, a device or a socket under the name is refused without
// waiting for a reader, and a symbolic link is not followed (a link planted
// in a shared working folder must not make the run append to its target).
UniqueFd OpenLog(const std::string& path, int* error) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    *error = errno;
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    *error = EINVAL;
    return {};
  }
  // O_NONBLOCK stays: it changes nothing for a regular file, and the log is
  // opened once per entry, after every copied block
  return fd;
}

// The log that could not be written, and the system's message; the front
// ends say so instead of naming it as the log.
std::mutex g_log_failure_mu;
std::string g_unwritten_log;
std::string g_log_failure;

void NoteLogFailure(const std::string& path, int error) {
  std::lock_guard lock(g_log_failure_mu);
  g_unwritten_log = path;
  g_log_failure = error == EINVAL ? "not a regular file"
                  : error == ELOOP ? "a symbolic link"
                  : error == ENXIO ? "not a regular file"
                                   : std::strerror(error != 0 ? error : ENOSPC);
}

}  // namespace

void SetOutputSink(OutputSink* sink) { g_sink = sink; }
OutputSink* GetOutputSink() { return g_sink; }
void SetLogFilePath(const std::string& path) { g_log_path = path; }
const std::string& LogFilePath() { return g_log_path; }

void AppendLogEntry(const std::string& text) {
  // Opened per entry so that the log stays complete whatever ends the run;
  // one unbuffered append, as the copy logs after every block.
  // an empty path is no log (a dry validation runs quiet): nothing to open
  if (!g_log_path.empty()) {
    int error = 0;
    UniqueFd log = OpenLog(g_log_path, &error);
    if (log && !WriteAll(log.get(), EncodeLogEntry(text))) error = errno;
    if (!log || error != 0) NoteLogFailure(g_log_path, error);
  }
  ShowUnloggedEntry(text);
}

std::optional<std::string> LogWriteFailure() {
  std::lock_guard lock(g_log_failure_mu);
  if (g_unwritten_log.empty() || g_unwritten_log != g_log_path) return std::nullopt;
  return g_log_failure;
}

void ShowUnloggedEntry(const std::string& text) {
  {
    std::lock_guard lock(g_last_entry_mu);
    g_last_entry = text;
  }
  if (g_sink) g_sink->OnLogEntry(text);
}

void ShowNotice(const std::string& text) {
  if (g_sink) g_sink->OnNotice(text);
}

void ShowUnitWorking(const std::string& text) {
  if (g_sink) g_sink->OnUnitWorking(text);
}

void LogNarrowText(std::string_view text) { AppendLogEntry(NarrowToUtf8(text)); }

void SetDetailBoxText(const std::string& text) {
  if (g_sink) g_sink->OnDetailText(text);
}

void ShowStatus(uint32_t id) {
  if (g_sink) g_sink->OnStatusText(LoadLanguageString(id));
}

void ShowModelMismatch() { SetDetailBoxText(LoadLanguageString(text_id::kModelMismatch)); }

void ResetProgress(uint64_t total) {
  g_total = total;
  g_counted = 0;
  if (g_sink) {
    g_sink->OnBarRange(ProgressBar::Overall, 0, 100);
    g_sink->OnBarRange(ProgressBar::Phase, 0, 100);
  }
}

void ForgetProgressTotal() {
  g_total = 0;
  g_counted = 0;
}

std::optional<uint64_t> ReportProgress(uint32_t phase_percent, uint32_t bytes_done) {
  if (g_total == 0) return std::nullopt;
  g_counted += bytes_done;
  // 128-bit product: counted * 100 must not wrap for totals past 184 PB.
  auto overall = static_cast<uint64_t>(static_cast<unsigned __int128>(g_counted) * 100 / g_total);
  if (g_sink) {
    if (overall <= 100) g_sink->OnBarPosition(ProgressBar::Overall, static_cast<int>(overall));
    if (phase_percent <= 100)
      g_sink->OnBarPosition(ProgressBar::Phase, static_cast<int>(phase_percent));
  }
  return overall;
}

void SetStepIcon(int step, StepIconKind kind) {
  if (step < 0 || step > 3) return;
  if (g_sink) g_sink->OnStepState(step, kind);
  if (kind == StepIconKind::Running) g_current_step = step;
}

int CurrentStep() { return g_current_step; }
void SetCurrentStep(int step) { g_current_step = step; }
uint64_t ProgressTotal() { return g_total; }

std::string LastLogEntry() {
  std::lock_guard lock(g_last_entry_mu);
  return g_last_entry;
}

void ForgetLastLogEntry() {
  std::lock_guard lock(g_last_entry_mu);
  g_last_entry.clear();
}

}  // namespace zelfw
