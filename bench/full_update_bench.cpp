// A full update of a package with one large payload file onto a simulated
// unit, against `cp` of the same file in the same run. Each round times one
// cp, one bare block copy and one update, each writing a new file, in an
// order that turns with the rounds. The bare block copy is the least work any copy to the unit must do:
// 96 KiB read into one buffer, written out, and one log entry appended with
// the log opened and closed for it, per block, with nothing else. Reported
// are the medians of the rounds' update / cp ("ratio", target at most 1.2),
// bare copy / cp ("floor_ratio") and update / bare copy ("overhead"), with
// the medians of the three times. The link's waits run on a clock that does
// not sleep, so what is measured is the engine's own work. Payload size:
// $ZELFW_BENCH_BYTES (default 1 GiB); the folder is $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "platform/base/clock.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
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

// The copy loop with nothing but what every block must cost: read, write,
// and a log entry in a file opened and closed for it.
double TimeBareBlockCopy(const fs::path& from, const fs::path& to, const fs::path& log) {
  auto start = std::chrono::steady_clock::now();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) return -1;
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(0x18000);
  off_t offset = 0;
  for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0; offset += got) {
    if (::pwrite(out, buffer.data(), static_cast<size_t>(got), offset) != got) return -1;
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    static const char kEntry[] = "\r\nCopy 50% 123456 KB/s";
    if (fd < 0 || ::write(fd, kEntry, sizeof kEntry - 1) < 0) return -1;
    ::close(fd);
  }
  ::close(out);
  ::close(in);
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
  // the copy's log entries carry their English text, as in a real run
  if (zelfw::LoadLanguageLibraries(ZELFW_BENCH_BIN_DIR, 0x0409) != zelfw::LanguageLoadResult::kOk) {
    state.SkipWithError("no language libraries in " ZELFW_BENCH_BIN_DIR);
    return;
  }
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

  std::vector<double> cp_times, bare_times, update_times, ratios, floor_ratios, overheads;
  const fs::path payload = package / "payload" / "big.bin";
  const fs::path unit_copy = root / "unit" / "fs" / "HDD" / "DATA" / "big.bin";
  // The payload goes to disk once, before any timing. Every timed copy then
  // writes a new file that is removed right after, before any of it was
  // written back: no round pays for another's write-back or for freeing
  // blocks already on disk.
  ::sync();
  size_t round = 0;
  for (auto _ : state) {
    double cp = 0, bare = 0, seconds = 0;
    bool finished = true;
    const auto time_cp = [&] {
      cp = TimeCp(payload, root / "copy.bin");
      fs::remove(root / "copy.bin");
    };
    const auto time_bare = [&] {
      bare = TimeBareBlockCopy(payload, root / "copy.bin", root / "bare.log");
      fs::remove(root / "copy.bin");
    };
    const auto time_update = [&] {
      Host host;
      auto start = std::chrono::steady_clock::now();
      zelfw::RunUpdate(host, package.string());
      seconds = Seconds(std::chrono::steady_clock::now() - start).count();
      zelfw::ReleaseFWRAPI();
      finished = host.finished;
      fs::remove(unit_copy);
    };
    // each of the three goes first in every third round
    const std::function<void()> order[] = {time_cp, time_bare, time_update};
    for (size_t i = 0; i < 3; ++i) order[(round + i) % 3]();
    ++round;
    if (!finished) {
      state.SkipWithError("the update did not finish; see the log");
      break;
    }
    cp_times.push_back(cp);
    bare_times.push_back(bare);
    update_times.push_back(seconds);
    if (cp > 0) ratios.push_back(seconds / cp);
    if (cp > 0 && bare > 0) floor_ratios.push_back(bare / cp);
    if (bare > 0) overheads.push_back(seconds / bare);
    state.SetIterationTime(seconds);
  }
  state.counters["cp_s"] = Median(cp_times);
  state.counters["bare_s"] = Median(bare_times);
  state.counters["update_s"] = Median(update_times);
  state.counters["ratio"] = Median(ratios);
  state.counters["floor_ratio"] = Median(floor_ratios);
  state.counters["overhead"] = Median(overheads);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  fs::remove_all(root);
}
BENCHMARK(BM_FullUpdateVsCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
