#include "platform/base/link_presets.h"

#include "platform/text/text.h"

namespace zelfw {
namespace {

struct NamedPreset {
  const char* name;
  LinkFigures figures;
};

// what the names stand for: no link worth timing (the unit in the page
// cache), USB 2.0 mass storage at its usual best, and a device-protocol
// link to a slow unit
constexpr NamedPreset kPresets[] = {
    {"none", {0, 0, 0}},
    {"usb2-storage", {25'000'000, 35'000'000, 1000}},
    {"slow-device", {3'000'000, 6'000'000, 5000}},
};

}  // namespace

std::optional<LinkFigures> LinkPresetFigures(std::string_view name) {
  for (const NamedPreset& p : kPresets)
    if (EqualsIgnoreAsciiCase(name, p.name)) return p.figures;
  return std::nullopt;
}

std::string LinkPresetNames() {
  std::string out;
  for (const NamedPreset& p : kPresets) out += (out.empty() ? "" : ", ") + std::string(p.name);
  return out;
}

}  // namespace zelfw
