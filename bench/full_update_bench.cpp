// A full update of a package with one large payload file onto a simulated
// unit, against `cp` of the same file in the same run. Each round times one
// cp and one update, both writing a new file after a sync; the median of the
// rounds' update / cp is reported as "ratio" (target: at most 1.2), with the
// medians of both times. The link's waits run on a clock that does not
// sleep, so what is measured is the engine's own work. Payload size:
// $ZELFW_BENCH_BYTES (default 1 GiB); the folder is $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "platform/clock.h"
#include "platform/output.h"
#include "run/update_worker.h"
#include "sim/sim_unit.h"

extern char** environ;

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

double TimeCp(const fs::path& from, const fs::path& to) {
  auto start = std::chrono::steady_clock::now();
  std::string a = from.string(), b = to.string();
  char cp[] = "cp";
  char* argv[] = {cp, a.data(), b.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return Seconds(std::chrono::steady_clock::now() - start).count();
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

void BM_FullUpdateVsCp(benchmark::State& state) {
  const uint64_t bytes = PayloadBytes();
  const fs::path root = fs::temp_directory_path() / ("zelfw-bench-" + std::to_string(::getpid()));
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

  std::vector<double> cp_times, update_times, ratios;
  for (auto _ : state) {
    // each side starts with no dirty pages of the other to write back
    fs::remove(root / "copy.bin");
    ::sync();
    const double cp = TimeCp(package / "payload" / "big.bin", root / "copy.bin");
    // and both write a new file: the last round's copy on the unit goes too
    fs::remove(root / "unit" / "fs" / "HDD" / "DATA" / "big.bin");
    ::sync();
    Host host;
    auto start = std::chrono::steady_clock::now();
    zelfw::RunUpdate(host, package.string());
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    zelfw::ReleaseFWRAPI();
    if (!host.finished) {
      state.SkipWithError("the update did not finish; see the log");
      break;
    }
    cp_times.push_back(cp);
    update_times.push_back(seconds);
    if (cp > 0) ratios.push_back(seconds / cp);
    state.SetIterationTime(seconds);
  }
  state.counters["cp_s"] = Median(cp_times);
  state.counters["update_s"] = Median(update_times);
  state.counters["ratio"] = Median(ratios);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  fs::remove_all(root);
}
BENCHMARK(BM_FullUpdateVsCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
