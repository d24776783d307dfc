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
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/harness/bench_unit.h"

namespace {

namespace fs = std::filesystem;
using namespace zelfw::bench;

// The copy loop with nothing but what every block must cost: read, write,
// and a log entry in a file opened and closed for it.
double TimeBareBlockCopy(const fs::path& from, const fs::path& to, const fs::path& log) {
  const auto start = std::chrono::steady_clock::now();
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
  return SecondsSince(start);
}

void BM_FullUpdateVsCp(benchmark::State& state) {
  // the copy's log entries carry their English text, as in a real run
  if (!LoadEnglish()) {
    state.SkipWithError("no language libraries in " ZELFW_BENCH_BIN_DIR);
    return;
  }
  const uint64_t bytes = BytesSetting("ZELFW_BENCH_BYTES", 1ull << 30);
  BenchUnit unit("bench", bytes);
  InstantClock clock;
  zelfw::ScopedClock scoped(clock);
  const fs::path copy = unit.root() / "copy.bin";

  std::vector<double> cp_times, bare_times, update_times, ratios, floor_ratios, overheads;
  size_t round = 0;
  for (auto _ : state) {
    double cp = 0, bare = 0;
    TimedUpdate update;
    // Every timed copy writes a new file that is removed right after,
    // before any of it was written back.
    RunInTurn(round++, {
        [&] {
          cp = TimeCommand({"cp", unit.Payload().string(), copy.string()});
          fs::remove(copy);
        },
        [&] {
          bare = TimeBareBlockCopy(unit.Payload(), copy, unit.root() / "bare.log");
          fs::remove(copy);
        },
        [&] { update = unit.Update(); },
    });
    if (!update.finished) {
      state.SkipWithError("the update did not finish; see the log");
      break;
    }
    cp_times.push_back(cp);
    bare_times.push_back(bare);
    update_times.push_back(update.seconds);
    if (cp > 0) ratios.push_back(update.seconds / cp);
    if (cp > 0 && bare > 0) floor_ratios.push_back(bare / cp);
    if (bare > 0) overheads.push_back(update.seconds / bare);
    state.SetIterationTime(update.seconds);
  }
  state.counters["cp_s"] = Median(cp_times);
  state.counters["bare_s"] = Median(bare_times);
  state.counters["update_s"] = Median(update_times);
  state.counters["ratio"] = Median(ratios);
  state.counters["floor_ratio"] = Median(floor_ratios);
  state.counters["overhead"] = Median(overheads);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_FullUpdateVsCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
