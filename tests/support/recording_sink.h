#pragma once
// An OutputSink that remembers everything, for tests and the JSON front end.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/output/output.h"

namespace zelfw {

class RecordingSink : public OutputSink {
 public:
  struct Event {
    enum Kind { Text, Range, Pos, Icon, Log } kind;
    Control control;
    std::string text;
    int a = 0;
    int b = 0;
  };

  void SetText(Control c, const std::string& t) override { Add({Event::Text, c, t}); }
  void SetBarRange(Control c, int lo, int hi) override { Add({Event::Range, c, {}, lo, hi}); }
  void SetBarPos(Control c, int pos) override { Add({Event::Pos, c, {}, pos}); }
  void SetIcon(Control c, StepIconKind k) override { Add({Event::Icon, c, {}, static_cast<int>(k)}); }
  void OnLogEntry(const std::string& t) override { Add({Event::Log, Control::StatusLine, t}); }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Texts shown in one control, in order.
  std::vector<std::string> Texts(Control c) const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.kind == Event::Text && e.control == c) out.push_back(e.text);
    return out;
  }
  std::vector<int> Positions(Control c) const {
    std::vector<int> out;
    for (const auto& e : events())
      if (e.kind == Event::Pos && e.control == c) out.push_back(e.a);
    return out;
  }
  std::vector<StepIconKind> Icons(Control c) const {
    std::vector<StepIconKind> out;
    for (const auto& e : events())
      if (e.kind == Event::Icon && e.control == c) out.push_back(static_cast<StepIconKind>(e.a));
    return out;
  }
  std::vector<std::string> LogEntries() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.kind == Event::Log) out.push_back(e.text);
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  void Add(Event e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Installs a sink for the lifetime of a scope.
class ScopedSink {
 public:
  explicit ScopedSink(OutputSink& s) : prev_(GetOutputSink()) { SetOutputSink(&s); }
  ~ScopedSink() { SetOutputSink(prev_); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  OutputSink* prev_;
};

}  // namespace zelfw
