// The simulated unit's own files (unit.ini and registry.ini) are edited by
// hand and by scripts; damaged ones must fail with a clear error, and what
// parses must format and parse back to the same thing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/error.h"
#include "sim/sim_config.h"
#include "sim/sim_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto config = zelfw::sim::ParseSimUnitConfig(text);
    if (zelfw::sim::ParseSimUnitConfig(zelfw::sim::FormatSimUnitConfig(config)) != config) std::abort();
  } catch (const zelfw::Error&) {
  }
  try {
    auto keys = zelfw::sim::ParseRegistryText(text, "registry.ini");
    auto again = zelfw::sim::ParseRegistryText(zelfw::sim::FormatRegistryText(keys), "registry.ini");
    if (zelfw::sim::FormatRegistryText(again) != zelfw::sim::FormatRegistryText(keys)) std::abort();
  } catch (const zelfw::Error&) {
  }
  return 0;
}
