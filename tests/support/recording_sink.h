/*
 * Turns each output callback into an Event and appends it to one list, so the order across kinds
 * is kept. A mutex guards the list, which lets callbacks come from another thread than the test's.
 * The query methods filter a copy of it, and ScopedSink puts a sink in place and restores the
 * previous one.
 */
#pragma once
// An OutputSink that remembers everything, for tests.
#include <mutex>
#include <string>
#include <vector>

#include "platform/output/output.h"

namespace zelfw {

class RecordingSink : public OutputSink {
 public:
  struct Event {
    enum Kind { Status, Detail, Range, Pos, Step, Log, UnitWorking } kind;
    std::string text;
    // Range and Pos: the bar; Step: the step.
    int which = 0;
    // The meaning depends on kind: Range has low in a and high in b, Pos has the position in a,
    // Step has the icon's number in a. OnBarRange(bar, 0, 100) is stored as a = 0, b = 100.
    int a = 0;
    int b = 0;
  };

  void OnStatusText(const std::string& t) override { Add({Event::Status, t}); }
  void OnDetailText(const std::string& t) override { Add({Event::Detail, t}); }
  void OnBarRange(ProgressBar bar, int lo, int hi) override {
    Add({Event::Range, {}, static_cast<int>(bar), lo, hi});
  }
  void OnBarPosition(ProgressBar bar, int pos) override {
    Add({Event::Pos, {}, static_cast<int>(bar), pos});
  }
  void OnStepState(int step, StepIconKind k) override {
    Add({Event::Step, {}, step, static_cast<int>(k)});
  }
  void OnLogEntry(const std::string& t) override { Add({Event::Log, t}); }
  void OnUnitWorking(const std::string& t) override { Add({Event::UnitWorking, t}); }

  // Returns a copy, so a caller can walk it without the lock while more events arrive; those are
  // not in it.
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The texts of the status line and the detail box, in order.
  std::vector<std::string> StatusTexts() const { return TextsOf(Event::Status); }
  std::vector<std::string> DetailTexts() const { return TextsOf(Event::Detail); }
  std::vector<std::string> LogEntries() const { return TextsOf(Event::Log); }
  std::vector<std::string> UnitWorkingTexts() const { return TextsOf(Event::UnitWorking); }
  std::vector<int> Positions(ProgressBar bar) const {
    std::vector<int> out;
    for (const auto& e : events())
      if (e.kind == Event::Pos && e.which == static_cast<int>(bar)) out.push_back(e.a);
    return out;
  }
  std::vector<StepIconKind> StepStates(int step) const {
    std::vector<StepIconKind> out;
    for (const auto& e : events())
      if (e.kind == Event::Step && e.which == step) out.push_back(static_cast<StepIconKind>(e.a));
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  // Must not hold mu_ here: events() locks it, and a std::mutex locked twice by one thread
  // deadlocks.
  std::vector<std::string> TextsOf(Event::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.kind == kind) out.push_back(e.text);
    return out;
  }
  void Add(Event e) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(e));
  }
  // Mutable because the const readers lock it as well.
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

// Installs a sink for the lifetime of a scope.
class ScopedSink {
 public:
  // prev_ is read before the body replaces the sink. Nested scopes therefore unwind in reverse
  // order, and s has to outlive this object.
  explicit ScopedSink(OutputSink& s) : prev_(GetOutputSink()) { SetOutputSink(&s); }
  ~ScopedSink() { SetOutputSink(prev_); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  OutputSink* prev_;
};

}  // namespace zelfw
