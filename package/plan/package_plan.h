#pragma once
// The plan of a package: every operation of its items in the order the
// update carries them out, read from the items themselves as the engine
// built them, with the space that validation counts for them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/child_list.h"
#include "package/no_room.h"

namespace zelfw {

enum class PlanAction {
  Remove,   // a top-level removal: deleted at once
  Copy,     // a top-level file update: copied over its target at once
  EditIni,  // an INI update; its edits are the inner steps
  DeleteIniKey,
  DeleteIniSection,
  SetIniValue,
  InstallImage,  // a firmware image, handed to the unit's update function
  Transaction,   // its children are the inner steps, in their order
  SetAside,      // a removal inside a transaction
  Upload,        // a file update inside a transaction
};

struct PlanStep {
  PlanAction action = PlanAction::Remove;
  std::string element;      // the element's name
  uint32_t line = 0;        // where the element starts in the package file
  std::string unit_path;    // the target, the file removed or the INI file
  std::string pc_path;      // the file copied or installed
  uint64_t bytes = 0;       // bytes written (copy, upload, image)
  uint64_t unit_bytes = 0;  // a removal: the size of the unit file now
  uint32_t image_kind = 0;
  std::optional<uint64_t> crc;      // an image's CRC-64/WE; none when it cannot be read
  std::string section, key, value;  // INI edits
  std::vector<PlanStep> steps;      // transaction children, INI edits
  // Against a unit's free space: why the item does not fit ("" when it does).
  std::string not_fit;
  // For want of room: which volume lacks how many bytes.
  std::optional<NoRoom> no_room;
};

struct PackagePlan {
  std::vector<PlanStep> steps;  // one per top-level item, in run order
  // The least free space validation accepts, for the whole package.
  uint64_t object_store_needed = 0;
  uint64_t hdd_needed = 0;
  uint64_t total_bytes = 0;
  // The unit's free space, when the plan was made against one.
  std::optional<uint64_t> object_store_free;
  std::optional<uint64_t> hdd_free;

  bool Fits() const;
};

// One step per item of items, in list order, with the inner steps of
// transactions and INI updates. Images are read once for their CRC-64/WE;
// one that cannot be read is left without it; with image_crcs false none
// is read.
PackagePlan PlanItems(const ChildList& items, bool image_crcs = true);

// The least object-store and \HDD space with which the items' own Validate
// accepts the whole list, and the bytes it counts to write. Validation is
// run many times for this with the log and the output sink silenced.
void MeasureNeeds(const ChildList& items, PackagePlan& plan);

// Validates the items in turn against the unit's free space, as the update
// does, recording the free space in the plan. An item that does not fit is
// marked with the failure (and its shortfall) and left out of the count;
// the rest go on. Inside a transaction every item is tried, so each that
// does not fit is marked. Answers whether every item fits.
bool FitToUnit(const ChildList& items, PackagePlan& plan, uint64_t object_store_free,
               uint64_t hdd_free);

}  // namespace zelfw
