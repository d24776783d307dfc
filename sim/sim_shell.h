#pragma once
// The unit's shell program as the link sees it: asked to unload by
// "Mode" = 1 under its key, it confirms with "Mode" = 3 after a number of
// reads of the value (or never).
#include <cstdint>
#include <string_view>

#include "sim/sim_registry.h"

namespace zelfw::sim {

inline constexpr std::string_view kSimShellKey = "Software\\Dunvarro\\zelToolBar";

class SimShell {
 public:
  // polls: reads answered with the old value first; kShellNever for none.
  explicit SimShell(uint32_t polls) : polls_(polls) {}

  // A value was written under key.
  void OnSet(std::string_view key, std::string_view name, const RegValue& value);
  // "Mode" under the shell key is about to be read; true when the shell
  // confirms now, that is when the value must become 3.
  bool ConfirmsOnRead(std::string_view key, std::string_view name);

 private:
  uint32_t polls_;
  bool unloading_ = false;
  uint32_t reads_ = 0;
};

bool IsShellMode(std::string_view key, std::string_view name);

}  // namespace zelfw::sim
