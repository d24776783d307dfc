/*
 * Models the shell's unloading as a small state machine: OnSet starts or cancels it on a write,
 * and ConfirmsOnRead counts reads until it reports the confirmation, once.
 */
#include "sim/sim_shell.h"

#include "platform/text/text.h"
#include "sim/sim_config.h"

namespace zelfw::sim {

bool IsShellMode(std::string_view key, std::string_view name) {
  return EqualsIgnoreAsciiCase(key, kSimShellKey) && EqualsIgnoreAsciiCase(name, "Mode");
}

void SimShell::OnSet(std::string_view key, std::string_view name, const RegValue& value) {
  if (!IsShellMode(key, name)) return;
  // Another number, or a 1 that isn't stored as a dword, cancels a pending unload.
  unloading_ = value == DwordValue(1);
  reads_ = 0;
}

bool SimShell::ConfirmsOnRead(std::string_view key, std::string_view name) {
  if (!unloading_ || polls_ == kShellNever || !IsShellMode(key, name)) return false;
  // With polls_ at 2, two reads return false and the third confirms; at 0 the first one does.
  if (reads_++ < polls_) return false;
  unloading_ = false;
  return true;
}

}  // namespace zelfw::sim
