// What reading every copy back costs: a full update of a package with one
// large payload file onto a simulated unit, with the read-back and CRC
// check of the copy and without it (ScopedUnitCopyCheckOff), alternating in
// one run. Reported are the medians of the rounds' checked and unchecked
// times and of checked / unchecked ("ratio", target at most 1.3). The link's
// waits run on a clock that does not sleep, so what is measured is the
// engine's own work. Payload size: $ZELFW_BENCH_BYTES (default 1 GiB); the
// folder is $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "device/unit_copy_check.h"
#include "platform/base/clock.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_worker.h"
#include "sim/sim_unit.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

uint64_t PayloadBytes() {
  const char* v = std::getenv("ZELFW_BENCH_BYTES");
  return v && *v ? std::strtoull(v, nullptr, 10) : (1ull << 30);
}

class Host : public zelfw::UpdateHost {
 public:
  std::optional<std::string> ModelCode() const override { return "1234"; }
  void UpdateFinished() override { finished = true; }
  void ShowCancel() override {}
  bool finished = false;
};

void WritePayload(const fs::path& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  for (uint64_t left = bytes; left > 0;) {
    auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, block.size()));
    out.write(block.data(), n);
    left -= static_cast<uint64_t>(n);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// Real ticks (the copy's rate needs them), waits that return at once.
class InstantClock : public zelfw::Clock {
 public:
  void SleepMs(uint32_t) override {}
  uint32_t TickMs() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
  }
};

void BM_UpdateWithReadBack(benchmark::State& state) {
  if (zelfw::LoadLanguageLibraries(ZELFW_BENCH_BIN_DIR, 0x0409) != zelfw::LanguageLoadResult::kOk) {
    state.SkipWithError("no language libraries in " ZELFW_BENCH_BIN_DIR);
    return;
  }
  const uint64_t bytes = PayloadBytes();
  const fs::path root = fs::temp_directory_path() / ("zelfw-check-bench-" + std::to_string(::getpid()));
  const fs::path package = root / "package";
  fs::create_directories(package / "payload");
  WritePayload(package / "payload" / "big.bin", bytes);
  std::ofstream(package / "handler.dll") << "handler";
  std::ofstream(package / "zelFWUpd.xml")
      << R"(<zelFWUpdate target-model="0000" device-handler="handler.dll">)"
      << R"(<zelFWUpdateFile file="big.bin" source-path="payload" target-path="\HDD\DATA"/>)"
      << "</zelFWUpdate>";
  zelfw::sim::SimUnitOptions options;
  options.model = "1234";
  options.hdd_size = bytes * 3 + (64ull << 20);
  zelfw::sim::CreateSimUnit(root / "unit", options);
  zelfw::SetRemoteApiFactory([&] { return zelfw::sim::OpenSimUnit(root / "unit"); });
  zelfw::SetLogFilePath((root / "zelFWUpd.log").string());
  ::setenv("ZELFW_SETTINGS", (root / "registry.ini").c_str(), 1);
  InstantClock clock;
  zelfw::ScopedClock scoped(clock);
  const fs::path unit_copy = root / "unit" / "fs" / "HDD" / "DATA" / "big.bin";
  ::sync();

  std::vector<double> checked_times, unchecked_times, ratios;
  size_t round = 0;
  for (auto _ : state) {
    double checked = 0, unchecked = 0;
    bool finished = true;
    const auto time_update = [&](bool check) {
      std::optional<zelfw::ScopedUnitCopyCheckOff> off;
      if (!check) off.emplace();
      Host host;
      auto start = std::chrono::steady_clock::now();
      zelfw::RunUpdate(host, package.string());
      (check ? checked : unchecked) = Seconds(std::chrono::steady_clock::now() - start).count();
      zelfw::ReleaseFWRAPI();
      finished = finished && host.finished;
      fs::remove(unit_copy);
    };
    // each goes first in every other round
    time_update(round % 2 == 0);
    time_update(round % 2 != 0);
    ++round;
    if (!finished) {
      state.SkipWithError("the update did not finish; see the log");
      break;
    }
    checked_times.push_back(checked);
    unchecked_times.push_back(unchecked);
    if (unchecked > 0) ratios.push_back(checked / unchecked);
    state.SetIterationTime(checked);
  }
  state.counters["checked_s"] = Median(checked_times);
  state.counters["unchecked_s"] = Median(unchecked_times);
  state.counters["ratio"] = Median(ratios);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  fs::remove_all(root);
}
BENCHMARK(BM_UpdateWithReadBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
BENCHMARK_MAIN();
