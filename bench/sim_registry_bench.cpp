// One RegSetValueExW of "Progress" on a simulated unit: what a copy pays on
// the unit's side for the progress it reports after every 96 KiB block. The
// registry file is saved at most every 100 ms on the real clock, so the time
// per write includes its share of those saves.
//
//   build/<dir>/bench/sim_registry_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "device/fw_rapi.h"
#include "device/api/remote_api.h"
#include "sim/sim_unit.h"

namespace {

namespace fs = std::filesystem;

void BM_RegSetProgress(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("zelfw-reg-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  zelfw::sim::CreateSimUnit(root / "unit", zelfw::sim::SimUnitOptions{});
  {
    std::unique_ptr<zelfw::RemoteApi> api = zelfw::sim::OpenSimUnit(root / "unit");
    long status = 0;
    zelfw::RegKey key = 0;
    if (api->OpenConnection("bench", &status) != 0 ||
        api->RegOpenKeyExW(zelfw::kHKeyLocalMachine, zelfw::kShellKeyPath, &key) != 0) {
      state.SkipWithError("the simulated unit did not open its shell key");
    } else {
      uint32_t percent = 0;
      for (auto _ : state) {
        const uint32_t v = percent++ % 101;
        const uint8_t data[4] = {static_cast<uint8_t>(v), 0, 0, 0};
        if (api->RegSetValueExW(key, "Progress", zelfw::kRegDword, data, sizeof data) != 0) {
          state.SkipWithError("RegSetValueExW failed");
          break;
        }
      }
      api->RegCloseKey(key);
      api->CloseConnection();
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_RegSetProgress)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
