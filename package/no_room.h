#pragma once
// An item that does not fit the unit: the engine's text stays "There are no
// space required for this file." (the log's bytes), and the failure carries
// what the user needs to act on it: which file, on which volume, how many
// bytes are missing.
#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace zelfw {

struct NoRoom {
  std::string file;    // the unit file (or, for a firmware image, the PC file) that does not fit
  std::string volume;  // "\HDD" or the object store "\"
  uint64_t missing = 0;  // bytes that would have to be freed there
};

class NoRoomError : public Error {
 public:
  explicit NoRoomError(NoRoom room);
  const NoRoom& room() const { return room_; }

 private:
  NoRoom room_;
};

// The object store and the storage volume, as the unit names them.
inline constexpr const char* kObjectStoreVolume = "\\";
inline constexpr const char* kHddVolume = "\\HDD";

}  // namespace zelfw
