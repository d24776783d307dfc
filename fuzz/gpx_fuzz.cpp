// Arbitrary bytes as a backup file of the desktop map product: the
// conversion must load, convert and write it out or pass it over, never
// crash. The bytes are converted in memory, as the file-based conversion
// does after reading its file, so that no input waits for a disk.
#include <cstdint>
#include <string>
#include <string_view>

#include "run/finalize/finalize_update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = zelfw::CreateGpxDocument();
  std::string saved;
  zelfw::ConvertRouteBytes(doc.get(), std::string_view(reinterpret_cast<const char*>(data), size), &saved);
  return 0;
}
