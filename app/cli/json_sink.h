#pragma once
// --json: every output event of the run as one JSON object per line.
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/output/output.h"
#include "run/failure_reason.h"

namespace zelfw::cli {

class JsonSink : public OutputSink {
 public:
  explicit JsonSink(std::FILE* out) : out_(out) {}

  void OnStatusText(const std::string& text) override;
  void OnDetailText(const std::string& text) override;
  void OnBarRange(ProgressBar bar, int low, int high) override;
  void OnBarPosition(ProgressBar bar, int pos) override;
  void OnStepState(int step, StepIconKind kind) override;
  void OnLogEntry(const std::string& text) override;
  void OnNotice(const std::string& text) override;

  // The closing event of a run: {"event":"result","ok":...,"text":...},
  // with the plain reason ("reason", and its row's name as "reason_kind")
  // of a run that did not apply the whole package.
  void Result(bool ok, const std::string& text, size_t undone = 0,
              const FailureReason* reason = nullptr);
  // A transaction undone while the run went on.
  void Undone(size_t position, const std::string& target, const std::string& text);
  // Any event with one string field.
  void Emit(const char* event, const char* key, const std::string& value);

 private:
  void Write(const std::string& line);
  std::mutex mu_;
  std::FILE* out_;
  int overall_ = -1;
  int phase_ = -1;
};

// A JSON string literal, quotes included; invalid UTF-8 becomes U+FFFD.
std::string JsonString(const std::string& text);

// The fields of one flat JSON object such as a JsonSink line: strings
// unescaped, numbers and true/false/null as written. nullopt for anything
// else (nested values included).
std::optional<std::map<std::string, std::string>> ParseJsonEvent(const std::string& line);

}  // namespace zelfw::cli
