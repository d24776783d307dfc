#pragma once
// Calls a function of the handler library the package installed on the unit.
#include <cstdint>
#include <string>

#include "device/fw_rapi.h"

namespace zelfw {

// Invokes function in the wrapper's handler library. *out points to the
// link's own answer buffer (never released by the caller; valid until the
// next call). Throws Error("Fail call remote function %ls Error=%x") with the
// unit's error code in lower-case hex.
void CallRemoteFunction(zelCFWRAPI& rapi, const std::string& function, uint32_t in_size,
                        const uint8_t* in, uint32_t* out_size, uint8_t** out);

}  // namespace zelfw
