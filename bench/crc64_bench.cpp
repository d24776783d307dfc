// Throughput of our CRC-64/WE beside ISA-L, Boost.CRC and a plain memcpy of
// the same buffer, over 1 MiB (cache-resident) and 256 MiB (memory-bound).
#include <benchmark/benchmark.h>
#include <isa-l/crc64.h>

#include <boost/crc.hpp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/formats/crc64/crc64.h"

namespace {

using Boost64We = boost::crc_optimal<64, 0x42F0E1EBA9EA3693ull, ~0ull, ~0ull, false, false>;

constexpr size_t kSizes[] = {size_t{1} << 20, size_t{256} << 20};

// One random buffer per size, made once and shared by every benchmark.
const std::vector<uint8_t>& Buffer(size_t size) {
  // Entries of a std::map stay put when others are added, so a reference returned for 1 MiB
  // remains valid after the 256 MiB buffer is made.
  static std::map<size_t, std::vector<uint8_t>> buffers;
  auto& buf = buffers[size];
  if (buf.empty()) {
    buf.resize(size);
    // The fixed seed gives the same bytes on every run, so timings and checksums can be compared
    // between runs.
    std::mt19937_64 gen(42);
    // Whole 8-byte words only: both sizes in kSizes divide by 8, while a size of 20 would leave
    // its last 4 bytes zero.
    for (size_t i = 0; i + 8 <= size; i += 8) {
      const uint64_t v = gen();
      std::memcpy(buf.data() + i, &v, 8);
    }
  }
  return buf;
}

uint64_t Ours(const std::vector<uint8_t>& b) { return zelfw::Crc64We(b.data(), b.size()); }
// ISA-L inverts the seed and the result itself, so seed 0 matches the all-ones start and final XOR
// given to Boost.
uint64_t Isal(const std::vector<uint8_t>& b) { return crc64_ecma_norm(0, b.data(), b.size()); }
uint64_t Boost(const std::vector<uint8_t>& b) {
  Boost64We crc;
  crc.process_bytes(b.data(), b.size());
  return crc.checksum();
}

template <uint64_t (*Crc)(const std::vector<uint8_t>&)>
void CrcBench(benchmark::State& state) {
  // Fetched before the timed loop, so filling the buffer on first use is not measured.
  const auto& buf = Buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc(buf));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void MemcpyBench(benchmark::State& state) {
  const auto& buf = Buffer(static_cast<size_t>(state.range(0)));
  // Filling dest touches its pages up front, which keeps first-write page faults out of the
  // timing.
  std::vector<uint8_t> dest(buf.size(), 1);
  for (auto _ : state) {
    std::memcpy(dest.data(), buf.data(), buf.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

bool ResultsAgree() {
  const auto& buf = Buffer(kSizes[0]);
  const uint64_t ours = Ours(buf);
  if (ours == Isal(buf) && ours == Boost(buf)) return true;
  std::fprintf(stderr, "CRC mismatch: ours %016llx isal %016llx boost %016llx\n",
               static_cast<unsigned long long>(ours), static_cast<unsigned long long>(Isal(buf)),
               static_cast<unsigned long long>(Boost(buf)));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // A mismatch ends the program with status 1 before anything is timed, since speeds of differing
  // checksums would not compare.
  if (!ResultsAgree()) return 1;
  const std::pair<const char*, void (*)(benchmark::State&)> benches[] = {
      {"crc64_ours", &CrcBench<Ours>},
      {"crc64_isal", &CrcBench<Isal>},
      {"crc64_boost", &CrcBench<Boost>},
      {"memcpy", &MemcpyBench},
  };
  for (const auto& [name, fn] : benches) {
    auto* b = benchmark::RegisterBenchmark(name, fn);
    // Each size becomes a run of its own and reaches the function as state.range(0): four
    // functions by two sizes give eight runs.
    for (size_t size : kSizes) b->Arg(static_cast<int64_t>(size));
    b->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever remains besides the
  // program name is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
