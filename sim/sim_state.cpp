/*
 * Turns state.ini into a SimUnitState and back; the file is strict on reading and replaced as a
 * whole on writing.
 */
#include "sim/sim_state.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "sim/sim_ini.h"

namespace zelfw::sim {

SimUnitState ReadSimUnitState(const std::filesystem::path& folder) {
  SimUnitState state;
  const std::string name = (folder / "state.ini").string();
  auto text = ReadSmallFile(folder / "state.ini");
  if (!text) return state;
  // Section names are not checked. A key that is absent keeps its default, and of a repeated key
  // the last line counts.
  for (const IniSection& section : ParseIniSections(*text, name)) {
    for (const IniLine& line : section.lines) {
      auto kv = SplitKeyValue(line.text);
      auto number = kv ? ParseUnsigned(kv->second) : std::nullopt;
      // number is empty both for a line without a key and for a bad value, so past this check kv
      // can be dereferenced.
      if (!number || *number > UINT32_MAX) ThrowAtLine(name, line.number, "expected key = number");
      if (EqualsIgnoreAsciiCase(kv->first, "reboots"))
        state.reboots = static_cast<uint32_t>(*number);
      else if (EqualsIgnoreAsciiCase(kv->first, "nand_mounted"))
        state.nand_mounted = *number != 0;
      else
        ThrowAtLine(name, line.number, "unknown key " + kv->first);
    }
  }
  return state;
}

void WriteSimUnitState(const std::filesystem::path& folder, const SimUnitState& state) {
  WriteFileAtomically(folder / "state.ini",
                      fmt::format("[state]\nreboots = {}\nnand_mounted = {}\n", state.reboots,
                                  state.nand_mounted ? 1 : 0));
}

}  // namespace zelfw::sim
