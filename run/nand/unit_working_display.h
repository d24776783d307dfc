#pragma once
// While the unit scans or formats its NAND on its own, nothing but polls
// crosses the link and the bars stand still for minutes: the front ends show,
// in the time remaining's place, that the unit is still working, for how long
// so far, and how long the whole memory step took on this PC last time.
#include <cstdint>
#include <optional>
#include <string>

namespace zelfw {

class UnitWorkingDisplay {
 public:
  // text: the step's "still working (%u min %u s so far)" text;
  // last_step_seconds: the NAND step of the unit's last attempt here.
  UnitWorkingDisplay(uint32_t text, std::optional<uint64_t> last_step_seconds);
  // The line is cleared.
  ~UnitWorkingDisplay();
  UnitWorkingDisplay(const UnitWorkingDisplay&) = delete;
  UnitWorkingDisplay& operator=(const UnitWorkingDisplay&) = delete;

  // After every poll: the time so far, in steps of ten seconds.
  void Poll();

 private:
  void Show(uint32_t elapsed_ms);

  std::string text_;
  std::string last_time_;
  uint32_t start_ms_;
  std::string shown_;
};

}  // namespace zelfw
