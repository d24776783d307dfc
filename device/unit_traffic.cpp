/*
 * Keeps two process-wide byte totals; relaxed order is enough because no other data depends on
 * them.
 */
#include "device/unit_traffic.h"

#include <atomic>

namespace zelfw {
namespace {

std::atomic<uint64_t> g_written{0};
std::atomic<uint64_t> g_read_back{0};

}  // namespace

void CountUnitBytesWritten(uint64_t bytes) { g_written.fetch_add(bytes, std::memory_order_relaxed); }
void CountUnitBytesReadBack(uint64_t bytes) { g_read_back.fetch_add(bytes, std::memory_order_relaxed); }
UnitTraffic CurrentUnitTraffic() {
  // Two separate loads: during a copy the pair may mix slightly different moments.
  return {g_written.load(std::memory_order_relaxed), g_read_back.load(std::memory_order_relaxed)};
}
void ResetUnitTraffic() {
  g_written = 0;
  g_read_back = 0;
}

}  // namespace zelfw
