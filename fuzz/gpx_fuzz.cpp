// Arbitrary bytes as a backup file of the desktop map product: the
// conversion must load, convert and save it or pass it over, never crash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "run/finalize/finalize_update.h"

namespace {

const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "zelfw-gpx-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    return dir + "/route.bck";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchFile();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  auto doc = zelfw::CreateGpxDocument();
  zelfw::ConvertRouteFile(doc.get(), path.c_str());
  return 0;
}
