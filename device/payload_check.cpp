// The run's payload checker, set once per run before any copy starts.
#include "device/payload_check.h"

#include <atomic>

namespace zelfw {
namespace {
std::atomic<PayloadChecker*> current_checker{nullptr};
}  // namespace

void SetCurrentPayloadChecker(PayloadChecker* checker) { current_checker.store(checker); }
PayloadChecker* CurrentPayloadChecker() { return current_checker.load(); }

}  // namespace zelfw
