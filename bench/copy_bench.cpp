// CopyFileToUnit of a 1 GiB file to a simulated unit, with progress and log
// on, against a plain `cp` of the same file in the same run. Prints the ratio
// of the two and the peak resident memory, which must stay near the copy's
// 96 KiB buffer whatever the file size.
//
//   build/<dir>/bench/copy_bench [--size-mib=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/harness/bench_unit.h"
#include "device/fw_rapi.h"
#include "device/remote_files.h"
#include "platform/output/output.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_size = 1ull << 30;
fs::path g_root;
fs::path g_source;

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_CopyFileToUnit(benchmark::State& state) {
  zelfw::Ref<zelfw::zelCFWRAPI> rapi = zelfw::GetFWRAPI();
  for (auto _ : state) {
    zelfw::ResetProgress(g_size);
    zelfw::CopyFileToUnit(*rapi, g_source.string(), "\\HDD\\big.bin");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
  state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

void BM_PlainCp(benchmark::State& state) {
  const std::string command = "cp '" + g_source.string() + "' '" + (g_root / "cp.bin").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

// Keeps the mean real time per benchmark while the console shows the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration) seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
      g_size = std::strtoull(argv[i] + 11, nullptr, 10) << 20;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // the package's payload (written in 1 MiB pieces, so that making it costs
  // no memory either) is the copy's source; the unit is linked once
  zelfw::bench::BenchUnit unit("copy-bench", g_size);
  g_root = unit.root();
  g_source = unit.Payload();
  zelfw::GetFWRAPI()->Connect();
  // the copy's log entries carry their English text, as in a real run
  if (!zelfw::bench::LoadEnglish()) {
    std::fprintf(stderr, "no language libraries in %s\n", ZELFW_BENCH_BIN_DIR);
    return 1;
  }
  const long rss_before = PeakRssKiB();

  benchmark::RegisterBenchmark("BM_CopyFileToUnit", BM_CopyFileToUnit)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("BM_PlainCp", BM_PlainCp)
      ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double copy = reporter.seconds["BM_CopyFileToUnit"];
  const double cp = reporter.seconds["BM_PlainCp"];
  if (copy > 0 && cp > 0)
    std::printf("file %llu MiB: CopyFileToUnit / cp = %.2f\n",
                static_cast<unsigned long long>(g_size >> 20), copy / cp);
  std::printf("peak RSS: %ld KiB before copying, %ld KiB after (copy buffer %u KiB)\n", rss_before,
              PeakRssKiB(), zelfw::kCopyBufferSize / 1024);

  zelfw::GetFWRAPI()->Disconnect();
  zelfw::ReleaseFWRAPI();
  return 0;
}
