#pragma once
// The remote API with every call timed on the program's clock and noted,
// with the bytes it moved, for the run's time remaining. It passes every
// call through unchanged: same calls, same order, same results.
#include <memory>

#include "device/api/remote_api.h"

namespace zelfw {

std::unique_ptr<RemoteApi> MeterRemoteApi(std::unique_ptr<RemoteApi> api);

}  // namespace zelfw
