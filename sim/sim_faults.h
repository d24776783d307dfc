#pragma once
// Fault injection: counts the remote calls and names the ones that fail.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/sim_config.h"

namespace zelfw::sim {

class SimFaults {
 public:
  explicit SimFaults(std::vector<FaultRule> rules, std::optional<uint64_t> pull_cable_at = {})
      : rules_(std::move(rules)), pull_cable_at_(pull_cable_at) {}

  // Whether the call just counted is the one at which the cable comes out.
  bool CablePulledNow() const { return pull_cable_at_ && any_ == *pull_cable_at_; }
  // Whether the call just counted is the nth.
  bool AtCall(const std::optional<uint64_t>& nth) const { return nth && any_ == *nth; }

  // Counts one call of op; the error to fail it with, or 0 to let it run.
  uint32_t Count(SimOp op) {
    uint64_t nth = ++counts_[static_cast<size_t>(op)];
    ++any_;
    for (const FaultRule& rule : rules_) {
      if (rule.op ? (*rule.op == op && rule.nth == nth) : rule.nth == any_) return rule.error;
    }
    return 0;
  }

 private:
  std::vector<FaultRule> rules_;
  std::optional<uint64_t> pull_cable_at_;
  std::array<uint64_t, kSimOpCount> counts_{};
  uint64_t any_ = 0;
};

}  // namespace zelfw::sim
