#pragma once
// The package the sweep runs: every element kind (top-level update, removal
// and INI edit, a transaction with one of each, two firmware images), the
// unit files it acts on, and the old and new state of each of its targets.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelfw::sweep {

// Which package and unit a sweep runs.
// Full: every element kind, and a transaction that changes two targets twice
// each (a removal and an update of one file, an update and an INI edit of
// another). NoRoom: a top-level update and INI edit on a unit whose \HDD
// holds each new version but not beside its old one, so that both are
// written in place with the old version kept on the PC.
enum class SweepKind { Full, NoRoom };

// The unit's model code (Full: the NAND model, so the NAND step runs).
std::string SweepModel(SweepKind kind);

// Bytes that differ from one file to the next (by seed) and from old to new.
std::string Pattern(size_t size, unsigned seed);
// Writes a whole file, its folders made first.
void Put(const std::filesystem::path& path, const std::string& bytes);
// Bytes \HDD keeps free once the unit files are on it; 0: the default volume.
uint64_t SweepHddFree(SweepKind kind);

// One file an item changes, as seen in the simulated unit's folder.
struct Target {
  std::filesystem::path rel;  // below the unit folder: "fs/HDD/APP/Welcome.txt", "firmware/OS.img"
  std::optional<std::string> old_bytes;  // nullopt: absent
  std::optional<std::string> new_bytes;  // nullopt: absent; INI results come from a clean run
  bool new_known = true;
};

struct Item {
  std::string name;
  bool in_transaction = false;
  std::vector<Target> targets;
};

// Writes zelFWUpd.xml, its payload and the handler library into dir.
void WriteSweepPackage(const std::filesystem::path& dir, const std::filesystem::path& handler,
                       SweepKind kind = SweepKind::Full);
// Writes the unit files the package acts on, as a tree for "sim-unit create --files".
void WriteSweepUnitFiles(const std::filesystem::path& dir, SweepKind kind = SweepKind::Full);
// The package's items in their order, with the old and (where it is fixed
// by the package alone) new bytes of every target.
std::vector<Item> SweepItems(SweepKind kind = SweepKind::Full);

// Lines an INI file must and must not hold once edited, to check the
// results a clean run gives before they serve as the "new" state.
struct IniExpectation {
  std::filesystem::path rel;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};
std::vector<IniExpectation> SweepIniExpectations(SweepKind kind = SweepKind::Full);

}  // namespace zelfw::sweep
