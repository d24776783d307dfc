#include "run/nand/unit_working_display.h"

#include "platform/base/clock.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

// the line changes at most this often: a terminal that is not a screen gets
// a line each time
constexpr uint32_t kStepMs = 10'000;

}  // namespace

UnitWorkingDisplay::UnitWorkingDisplay(uint32_t text, std::optional<uint64_t> last_step_seconds)
    : text_(LoadLanguageString(text)), start_ms_(GetClock().TickMs()) {
  if (last_step_seconds) {
    const uint64_t s = *last_step_seconds;
    last_time_ = " " + FormatText(LoadLanguageString(text_id::kNandStepTookLastTime),
                                  static_cast<uint32_t>(s / 60), static_cast<uint32_t>(s % 60));
  }
  Show(0);
}

UnitWorkingDisplay::~UnitWorkingDisplay() {
  ShowUnitWorking("");
}

void UnitWorkingDisplay::Poll() { Show(GetClock().TickMs() - start_ms_); }

void UnitWorkingDisplay::Show(uint32_t elapsed_ms) {
  const uint32_t seconds = elapsed_ms / kStepMs * (kStepMs / 1000);
  std::string line = FormatText(text_, seconds / 60, seconds % 60) + last_time_;
  if (line == shown_) return;
  shown_ = std::move(line);
  ShowUnitWorking(shown_);
}

}  // namespace zelfw
