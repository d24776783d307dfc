// A full update of a signed package against the same package unsigned, in
// one run: one 1 GiB payload onto a simulated unit. The signed run checks
// the signature and hashes the XML and handler before the link opens, and
// hashes the payload with SHA-256 while its copy reads it (OpenSSL, which
// uses the CPU's SHA instructions where it has them). Each round times one
// update of each, in an order that turns with the rounds. Reported: the
// median of signed / unsigned ("ratio", target at most 1.1) and the median
// times. Payload size: $ZELFW_BENCH_BYTES (default 1 GiB); the folder is
// $TMPDIR (default /tmp).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "package/signing/manifest.h"
#include "package/signing/package_signature.h"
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

// A fresh Ed25519 key: private PEM for signing, public PEM trusted.
bool MakeKey(const fs::path& private_pem, const fs::path& public_pem) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* priv = BIO_new_file(private_pem.c_str(), "w");
  BIO* pub = BIO_new_file(public_pem.c_str(), "w");
  const bool ok = key && priv && pub &&
                  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                  PEM_write_bio_PUBKEY(pub, key) == 1;
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return ok;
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

void BM_SignedVsUnsignedUpdate(benchmark::State& state) {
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
  ::setenv("ZELFW_SYSTEM_ROOT", (root / "sys").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("ZELFW_SETTINGS", (root / "registry.ini").c_str(), 1);
  fs::create_directories(root / "sys/etc/zelfwupd/keys");
  if (!MakeKey(root / "maker.key", root / "sys/etc/zelfwupd/keys/maker.pem")) {
    state.SkipWithError("no Ed25519 key");
    return;
  }
  zelfw::SignPackage(package.string(), (root / "maker.key").string());
  const fs::path manifest = package / zelfw::kManifestFile;
  const fs::path signature = package / zelfw::kSignatureFile;

  zelfw::sim::SimUnitOptions options;
  options.model = "1234";
  options.hdd_size = bytes * 3 + (64ull << 20);
  zelfw::sim::CreateSimUnit(root / "unit", options);
  zelfw::SetRemoteApiFactory([&] { return zelfw::sim::OpenSimUnit(root / "unit"); });
  zelfw::SetLogFilePath((root / "zelFWUpd.log").string());
  InstantClock clock;
  zelfw::ScopedClock scoped(clock);
  const fs::path unit_copy = root / "unit" / "fs" / "HDD" / "DATA" / "big.bin";
  ::sync();

  std::vector<double> signed_times, unsigned_times, ratios;
  size_t round = 0;
  for (auto _ : state) {
    double with = 0, without = 0;
    bool ok = true;
    const auto time_update = [&](bool is_signed) {
      // the unsigned package is the same folder without its two files
      if (!is_signed) {
        fs::rename(manifest, root / "manifest.off");
        fs::rename(signature, root / "signature.off");
      }
      Host host;
      auto start = std::chrono::steady_clock::now();
      const zelfw::UpdateOutcome outcome = zelfw::RunUpdate(host, package.string());
      const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
      zelfw::ReleaseFWRAPI();
      ok = ok && host.finished && outcome.signer.empty() != is_signed;
      fs::remove(unit_copy);
      if (!is_signed) {
        fs::rename(root / "manifest.off", manifest);
        fs::rename(root / "signature.off", signature);
      }
      (is_signed ? with : without) = seconds;
    };
    if (round++ % 2) {
      time_update(true);
      time_update(false);
    } else {
      time_update(false);
      time_update(true);
    }
    if (!ok) {
      state.SkipWithError("an update did not finish as it should; see the log");
      break;
    }
    signed_times.push_back(with);
    unsigned_times.push_back(without);
    ratios.push_back(with / without);
    state.SetIterationTime(with);
  }
  state.counters["signed_s"] = Median(signed_times);
  state.counters["unsigned_s"] = Median(unsigned_times);
  state.counters["ratio"] = Median(ratios);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  fs::remove_all(root);
}
BENCHMARK(BM_SignedVsUnsignedUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
