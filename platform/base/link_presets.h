#pragma once
// The speeds of the links a unit is reached over, by name: what the
// simulated unit's "[link] preset" makes a link cost, and what the plan's
// estimate prices a package at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelfw {

// Zero rates and latency: that part costs nothing.
struct LinkFigures {
  uint64_t write_bytes_per_s = 0;
  uint64_t read_bytes_per_s = 0;
  uint32_t call_latency_us = 0;

  bool operator==(const LinkFigures&) const = default;
};

// "none", "usb2-storage", "slow-device", without regard to case.
std::optional<LinkFigures> LinkPresetFigures(std::string_view name);
// The names, comma-separated, for messages.
std::string LinkPresetNames();

}  // namespace zelfw
