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
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "device/remote_files.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "sim/sim_config.h"
#include "sim/sim_unit.h"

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

// Written in 1 MiB pieces so that making the file costs no memory either.
void MakeSource() {
  std::vector<char> piece(1 << 20);
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 2654435761u >> 24);
  std::ofstream out(g_source, std::ios::binary);
  for (uint64_t done = 0; done < g_size; done += piece.size()) {
    piece[0] = static_cast<char>(done >> 20);  // no two pieces alike
    out.write(piece.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), g_size - done)));
  }
}

void SetUpUnit() {
  zelfw::sim::SimUnitConfig config = zelfw::sim::ConfigFromOptions({});
  config.hdd_size = 2 * g_size + (64ull << 20);
  config.shell_polls = 0;
  const fs::path unit = g_root / "unit";
  zelfw::sim::CreateSimUnit(unit, config);
  zelfw::SetRemoteApiFactory([unit] { return zelfw::sim::OpenSimUnit(unit); });
  zelfw::GetFWRAPI()->Connect();
  zelfw::SetLogFilePath((g_root / "zelFWUpd.log").string());
  // the copy's log entries carry their English text, as in a real run
  if (zelfw::LoadLanguageLibraries(ZELFW_BENCH_BIN_DIR, 0x0409) != zelfw::LanguageLoadResult::kOk) {
    std::fprintf(stderr, "no language libraries in %s\n", ZELFW_BENCH_BIN_DIR);
    std::exit(1);
  }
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

  char templ[] = "/tmp/zelfw-copy-bench-XXXXXX";
  g_root = ::mkdtemp(templ);
  g_source = g_root / "source.bin";
  MakeSource();
  SetUpUnit();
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
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
