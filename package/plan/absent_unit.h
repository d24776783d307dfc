#pragma once
// A remote-API object for work on a package with no unit at all: every file
// on it is absent and every other call fails as an unplugged link does. The
// items measure unit files while they load; against this they find none.
#include <memory>

#include "device/api/remote_api.h"

namespace zelfw {

std::unique_ptr<RemoteApi> MakeAbsentUnitApi();

}  // namespace zelfw
