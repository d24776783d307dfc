// Loads arbitrary bytes as zelFWUpd.xml against a simulated unit: model
// check, device handler copy, items, validation and roll-back must never
// crash, whatever the package says. The unit is made once per process in a
// temporary folder; each input leaves it as it found it. Its work per input
// is on the unit's files, so it runs far slower than the package XML target,
// which takes the same bytes through the reader and the check in memory.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "device/fw_rapi.h"
#include "device/remote_files.h"
#include "package/program_folder.h"
#include "package/update_package.h"
#include "package/xml/xml.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/output/output.h"
#include "sim/sim_config.h"
#include "sim/sim_unit.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Environment {
  fs::path root;
  zelfw::FakeClock clock;

  Environment() {
    char templ[] = "/tmp/zelfw-package-fuzz-XXXXXX";
    root = ::mkdtemp(templ);
    const fs::path program = root / "program";
    WriteFile(program / "zelFWSys.dll", "handler library");
    WriteFile(program / "payload" / "a.bin", "payload a");
    WriteFile(program / "payload" / "b.bin", std::string(200000, 'b'));
    zelfw::SetProgramFolder(program.string());
    zelfw::SetLogFilePath((root / "zelFWUpd.log").string());
    zelfw::SetClock(&clock);

    zelfw::sim::SimUnitOptions options;
    options.nand_blocks = 8;
    options.nand_block_size = 512;
    zelfw::sim::SimUnitConfig config = zelfw::sim::ConfigFromOptions(options);
    config.shell_polls = 0;
    const fs::path unit = root / "unit";
    zelfw::sim::CreateSimUnit(unit, config);
    WriteFile(unit / "fs" / "HDD" / "APP" / "a.bin", "old a");
    zelfw::SetRemoteApiFactory([unit] { return zelfw::sim::OpenSimUnit(unit); });
    zelfw::GetFWRAPI()->Connect();
  }
  ~Environment() {
    zelfw::GetFWRAPI()->Disconnect();
    zelfw::ReleaseFWRAPI();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Environment& Env() {
  static Environment env;
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Env();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<zelfw::XmlDocument> doc = zelfw::XmlDocument::Parse(bytes);
  if (!doc) return 0;

  zelfw::zelCFWUpdate package;
  try {
    uint64_t object_store_free = 64ull << 20;
    uint64_t volume_free = 1ull << 30;
    uint64_t total = 0;
    package.Load(doc->AsNode());
    package.Validate(object_store_free, volume_free, total);
  } catch (const std::exception&) {
  } catch (const zelfw::OutOfMemoryError&) {
  }
  try {
    package.Rollback();
  } catch (const std::exception&) {
  }
  // the handler copy of this input goes, so the unit's root never fills up
  zelfw::Ref<zelfw::zelCFWRAPI> rapi = zelfw::GetFWRAPI();
  if (rapi->HandlerPath()) {
    try {
      zelfw::DeleteUnitFile(*rapi, *rapi->HandlerPath());
    } catch (const std::exception&) {
    }
    rapi->SetHandlerPath("");
  }
  return 0;
}
