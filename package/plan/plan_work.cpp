#include "package/plan/plan_work.h"

#include <cmath>
#include <set>
#include <string>

#include "device/remote_files.h"
#include "device/unit_copy_check.h"

namespace zelfw {
namespace {

// Remote calls of each kind of step besides those of its blocks, as the
// engine makes them, read-back excluded (bench/README.md lists them; runs on
// the simulated unit are held to them in time_remaining_run_test.cpp). An
// INI edit's figure is for a file of one block; a set-aside is a removal
// inside a transaction, its commit included.
struct StepCalls {
  PlanAction action;
  uint64_t top_level;       // an item of its own
  uint64_t in_transaction;  // inside a transaction, its commit included
};
constexpr StepCalls kStepCalls[] = {
    {PlanAction::Remove, 5, 5},
    {PlanAction::Copy, 17, 17},
    {PlanAction::EditIni, 38, 33},
    {PlanAction::DeleteIniKey, 0, 0},
    {PlanAction::DeleteIniSection, 0, 0},
    {PlanAction::SetIniValue, 0, 0},
    {PlanAction::InstallImage, 12, 12},
    {PlanAction::Transaction, 0, 0},
    {PlanAction::SetAside, 15, 15},
    {PlanAction::Upload, 17, 14},
};
// the read-back's own calls besides its reads: opening and closing
constexpr uint64_t kReadBackCalls = 2;
// the run's own once its items begin: journal, marks, the restart
constexpr uint64_t kRunCalls = 4;
// a target folder the unit lacks: the open that fails, and its creation
constexpr uint64_t kFolderCalls = 2;

const StepCalls& CallsOf(PlanAction action) {
  for (const StepCalls& c : kStepCalls)
    if (c.action == action) return c;
  return kStepCalls[0];
}

std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool SendsBytes(PlanAction action) {
  return action == PlanAction::Copy || action == PlanAction::Upload || action == PlanAction::InstallImage;
}

void AddStep(const PlanStep& step, bool in_transaction, bool read_back, RunWork& work,
             std::set<std::string>& folders) {
  const StepCalls& c = CallsOf(step.action);
  work.calls += in_transaction ? c.in_transaction : c.top_level;
  if (SendsBytes(step.action)) {
    const uint64_t blocks = (step.bytes + kCopyBufferSize - 1) / kCopyBufferSize;
    // every block: its write and the unit's "Progress" value
    work.calls += 2 * blocks;
    work.written += step.bytes;
    // counted as if missing: a plan made without a unit cannot know
    const size_t slash = step.unit_path.find_last_of('\\');
    if (!step.unit_path.empty() && folders.insert(AsciiLower(step.unit_path.substr(0, slash))).second)
      work.calls += kFolderCalls;
    if (read_back) {
      work.calls += kReadBackCalls + ReadBackReads(step.bytes);
      work.read += step.bytes;
    }
  }
  const bool inner_in_transaction = in_transaction || step.action == PlanAction::Transaction;
  for (const PlanStep& inner : step.steps) AddStep(inner, inner_in_transaction, read_back, work, folders);
}

}  // namespace

RunWork PlanWork(const PackagePlan& plan, bool read_back) {
  RunWork work;
  work.calls = kRunCalls;
  std::set<std::string> folders;
  for (const PlanStep& step : plan.steps) AddStep(step, false, read_back, work, folders);
  return work;
}

RunWork PlannedRunWork(const ChildList& items, bool read_back) {
  return PlanWork(PlanItems(items, false), read_back);
}

uint64_t EstimatedSeconds(const RunWork& work, const LinkFigures& link) {
  double s = double(work.calls) * link.call_latency_us / 1e6;
  if (link.write_bytes_per_s) s += double(work.written) / double(link.write_bytes_per_s);
  if (link.read_bytes_per_s) s += double(work.read) / double(link.read_bytes_per_s);
  return static_cast<uint64_t>(std::ceil(s));
}

}  // namespace zelfw
