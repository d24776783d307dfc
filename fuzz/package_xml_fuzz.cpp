// The package XML reader on arbitrary bytes as zelFWUpd.xml, in memory:
// parse (and the position of a parse failure), load without a unit,
// validation against the unit's free space as unknown, and the plan, as
// "package check" does. No unit and no file per input, so it runs at full
// speed; the package load target takes the same bytes to a simulated unit.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "package/plan/package_check.h"
#include "package/program_folder.h"
#include "package/xml/xml.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace {

namespace fs = std::filesystem;

struct Environment {
  fs::path root;
  zelfw::FakeClock clock;

  Environment() {
    char templ[] = "/tmp/zelfw-package-check-fuzz-XXXXXX";
    root = ::mkdtemp(templ);
    const fs::path program = root / "program";
    fs::create_directories(program / "payload");
    std::ofstream(program / "zelFWSys.dll") << "handler library";
    std::ofstream(program / "payload" / "a.bin") << "payload a";
    zelfw::SetProgramFolder(program.string());
    // an empty log path: the check's log lines go nowhere
    zelfw::SetLogFilePath("");
    zelfw::SetClock(&clock);
  }
  ~Environment() {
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
  Environment& env = Env();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zelfw::XmlParseError error;
  try {
    zelfw::PackageCheck check = zelfw::CheckPackageXml((env.root / "program").string(), bytes, error);
    (void)check;
  } catch (const std::exception&) {
  } catch (const zelfw::OutOfMemoryError&) {
  }
  if (!error.message.empty()) {
    // a position past the end of the input would send a reader astray
    const size_t lines = static_cast<size_t>(std::count_if(bytes.begin(), bytes.end(), [](char c) {
                           return c == '\n' || c == '\r';
                         })) + 1;
    if (error.line > lines) std::abort();
  }
  return 0;
}
