#pragma once
// Win32 error codes the simulated unit reports beyond those every caller
// knows (device/api/remote_api.h).
#include <cstdint>

#include "device/api/remote_api.h"

namespace zelfw::sim {

enum : uint32_t {
  kErrorGenFailure = 31,      // default code of an injected fault
  kErrorInvalidName = 123,    // a path with characters no file name may hold
  kErrorBusy = 170,           // NAND access while it is mounted
  kErrorMoreData = 234,       // registry value larger than the caller's buffer
  kErrorIoDevice = 1117,      // default status of a NAND scan that meets a bad block
};

}  // namespace zelfw::sim
