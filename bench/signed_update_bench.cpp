// A full update of a signed package against the same package unsigned, in
// one run, each against its floor measured in the same run.
//
// BM_SignedVsUnsignedUpdate: one payload file ($ZELFW_BENCH_BYTES, default
// 1 GiB) onto a simulated unit in the page cache. The signed run checks the
// signature and hashes the XML and handler before the link opens, and
// hashes the payload with SHA-256 on a second thread while its copy reads
// and sends it (OpenSSL, which uses the CPU's SHA instructions where it has
// them). Each round times the unsigned update, the signed one and
// `openssl dgst -sha256` of the same payload file, in an order that turns
// with the rounds. The signed run can be no faster than the slower of the
// other two: "ratio_to_floor" is signed / max(unsigned, openssl) (goal at
// most 1.1); "ratio" is signed / unsigned. The link's waits run on a clock
// that does not sleep.
//
// BM_SignedVsUnsignedOverUsb2: the same two updates over the simulated
// link of a USB 2.0 mass-storage unit (preset usb2-storage), on the real
// clock, with a payload of $ZELFW_BENCH_LINK_BYTES (default 256 MiB);
// "ratio" is signed / unsigned (goal at most 1.02).
//
// Medians over the rounds; the folder is $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bench/harness/bench_unit.h"

namespace {

using namespace zelfw::bench;

struct Rounds {
  std::vector<double> signed_times, unsigned_times, openssl_times, ratios, floor_ratios;
};

// Runs the rounds of one unit: the signed and the unsigned update, and the
// payload's hash by openssl when with_openssl. False when a run did not go
// as it should.
bool RunRounds(benchmark::State& state, BenchUnit& unit, bool with_openssl, Rounds& out) {
  size_t round = 0;
  for (auto _ : state) {
    TimedUpdate with, without;
    double openssl = 0;
    std::vector<std::function<void()>> variants = {
        [&] { with = unit.Update(); },
        [&] {
          // the unsigned package is the same folder without its two files
          unit.SetSigned(false);
          without = unit.Update();
          unit.SetSigned(true);
        },
    };
    if (with_openssl)
      variants.push_back(
          [&] { openssl = TimeCommand({"openssl", "dgst", "-sha256", unit.Payload().string()}); });
    RunInTurn(round++, variants);
    if (!with.finished || !with.signed_run || !without.finished || without.signed_run ||
        (with_openssl && openssl <= 0))
      return false;
    out.signed_times.push_back(with.seconds);
    out.unsigned_times.push_back(without.seconds);
    out.ratios.push_back(with.seconds / without.seconds);
    if (with_openssl) {
      out.openssl_times.push_back(openssl);
      out.floor_ratios.push_back(with.seconds / std::max(without.seconds, openssl));
    }
    state.SetIterationTime(with.seconds);
  }
  return true;
}

void Report(benchmark::State& state, const Rounds& rounds, uint64_t bytes) {
  state.counters["signed_s"] = Median(rounds.signed_times);
  state.counters["unsigned_s"] = Median(rounds.unsigned_times);
  state.counters["ratio"] = Median(rounds.ratios);
  if (!rounds.openssl_times.empty()) {
    state.counters["openssl_s"] = Median(rounds.openssl_times);
    state.counters["ratio_to_floor"] = Median(rounds.floor_ratios);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void SignedVsUnsigned(benchmark::State& state, const char* name, uint64_t bytes,
                      const char* link_preset) {
  if (!LoadEnglish()) {
    state.SkipWithError("no language libraries in " ZELFW_BENCH_BIN_DIR);
    return;
  }
  BenchUnit unit(name, bytes);
  if (!unit.Sign()) {
    state.SkipWithError("no Ed25519 key");
    return;
  }
  // over a timed link the link's time is waited out on the real clock
  InstantClock clock;
  std::optional<zelfw::ScopedClock> scoped;
  if (link_preset)
    unit.SetLinkPreset(link_preset);
  else
    scoped.emplace(clock);
  Rounds rounds;
  if (!RunRounds(state, unit, /*with_openssl=*/!link_preset, rounds)) {
    state.SkipWithError("an update did not finish as it should; see the log");
    return;
  }
  Report(state, rounds, bytes);
}

void BM_SignedVsUnsignedUpdate(benchmark::State& state) {
  SignedVsUnsigned(state, "bench", BytesSetting("ZELFW_BENCH_BYTES", 1ull << 30), nullptr);
}
BENCHMARK(BM_SignedVsUnsignedUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_SignedVsUnsignedOverUsb2(benchmark::State& state) {
  SignedVsUnsigned(state, "bench-usb2", BytesSetting("ZELFW_BENCH_LINK_BYTES", 256ull << 20),
                   "usb2-storage");
}
BENCHMARK(BM_SignedVsUnsignedOverUsb2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
