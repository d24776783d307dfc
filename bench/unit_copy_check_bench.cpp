// What reading every copy back costs: a full update of a package with one
// large payload file onto a simulated unit, with the read-back and CRC
// check of the copy and without it (ScopedUnitCopyCheckOff), alternating in
// one run, against the floor of the check: the unchecked update plus one
// read of the unit's copy through the link, in 96 KiB blocks as the
// read-back reads it, without its CRC. The read follows the unchecked
// update and reads the copy it left, as the read-back reads the copy just
// made. Reported are the medians of the rounds' times, of checked /
// unchecked ("ratio") and of checked / (unchecked + read) ("ratio_to_floor",
// goal at most 1.1). The link's waits run on a clock that does not sleep, so
// what is measured is the engine's own work. Payload size:
// $ZELFW_BENCH_BYTES (default 1 GiB); the folder is $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "bench/harness/bench_unit.h"
#include "device/remote_files.h"
#include "device/unit_copy_check.h"
#include "device/unit_file.h"
#include "sim/sim_unit.h"

namespace {

using namespace zelfw::bench;

// One read of the unit's copy through the link in the read-back's blocks
// (kReadBackBlockSize), without the CRC; -1 when it cannot be read.
double TimeReadThroughLink(const BenchUnit& unit) {
  std::unique_ptr<zelfw::RemoteApi> api = zelfw::sim::OpenSimUnit(unit.root() / "unit");
  long status = 0;
  if (api->OpenConnection("USBLNK", &status) != 0) return -1;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(zelfw::kReadBackBlockSize);
  uint64_t read = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    zelfw::UnitHandle file = zelfw::OpenUnitFileForRead(*api, unit.UnitPath());
    if (!file.valid()) return -1;
    for (uint32_t got = 0;; read += got) {
      if (!api->ReadFile(file.get(), buffer.get(), zelfw::kReadBackBlockSize, &got)) return -1;
      if (got == 0) break;
    }
  }
  const double seconds = SecondsSince(start);
  api->CloseConnection();
  return read == unit.bytes() ? seconds : -1;
}

void BM_UpdateWithReadBack(benchmark::State& state) {
  if (!LoadEnglish()) {
    state.SkipWithError("no language libraries in " ZELFW_BENCH_BIN_DIR);
    return;
  }
  const uint64_t bytes = BytesSetting("ZELFW_BENCH_BYTES", 1ull << 30);
  BenchUnit unit("check-bench", bytes);
  InstantClock clock;
  zelfw::ScopedClock scoped(clock);

  std::vector<double> checked_times, unchecked_times, read_times, ratios, floor_ratios;
  size_t round = 0;
  for (auto _ : state) {
    TimedUpdate checked, unchecked;
    double read = 0;
    RunInTurn(round++, {
        [&] { checked = unit.Update(); },
        [&] {
          {
            zelfw::ScopedUnitCopyCheckOff off;
            unchecked = unit.Update(/*keep_copies=*/true);
          }
          read = TimeReadThroughLink(unit);
          std::filesystem::remove(unit.UnitCopy());
        },
    });
    if (!checked.finished || !unchecked.finished || read <= 0) {
      state.SkipWithError("the update did not finish or its copy could not be read; see the log");
      break;
    }
    checked_times.push_back(checked.seconds);
    unchecked_times.push_back(unchecked.seconds);
    read_times.push_back(read);
    ratios.push_back(checked.seconds / unchecked.seconds);
    floor_ratios.push_back(checked.seconds / (unchecked.seconds + read));
    state.SetIterationTime(checked.seconds);
  }
  state.counters["checked_s"] = Median(checked_times);
  state.counters["unchecked_s"] = Median(unchecked_times);
  state.counters["read_s"] = Median(read_times);
  state.counters["ratio"] = Median(ratios);
  state.counters["ratio_to_floor"] = Median(floor_ratios);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_UpdateWithReadBack)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
BENCHMARK_MAIN();
