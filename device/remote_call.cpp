/*
 * Runs a named function in the unit's handler library and turns a nonzero result into an Error.
 */
#include "device/remote_call.h"

#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {

void CallRemoteFunction(zelCFWRAPI& rapi, const std::string& function, uint32_t in_size,
                        const uint8_t* in, uint32_t* out_size, uint8_t** out) {
  RemoteApi& api = rapi.Api();
  // Without a handler path the call is still made, with an empty library name.
  const std::string library = rapi.HandlerPath().value_or("");
  if (api.Invoke(library, function, in_size, in_size ? in : nullptr, out_size, out) == 0) return;
  throw Error(FormatText("Fail call remote function %ls Error=%x", function, api.GetLastError()));
}

}  // namespace zelfw
