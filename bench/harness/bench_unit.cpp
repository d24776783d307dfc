// The benchmarks' package, simulated unit and timed runs.
#include "bench/harness/bench_unit.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "device/fw_rapi.h"
#include "package/signing/manifest.h"
#include "package/signing/package_signature.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/update_worker.h"
#include "sim/sim_unit.h"

// POSIX leaves this declaration to the program; TimeCommand passes it on so that the child
// inherits the environment.
extern char** environ;

namespace zelfw::bench {
namespace {

// Stands in for the wizard: it answers with the model code the constructor gives the simulated
// unit, and remembers whether the run reported its end.
class Host : public UpdateHost {
 public:
  std::optional<std::string> ModelCode() const override { return "1234"; }
  void UpdateFinished() override { finished = true; }
  void ShowCancel() override {}
  bool finished = false;
};

// Repeats one 1 MiB block and cuts the last write short: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
// Zero bytes leaves an empty file.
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
  // The && chain keeps a null key or file from reaching the PEM writers. Both free functions
  // accept null, so success and failure share the cleanup below, which also closes the files
  // before Sign() uses them.
  const bool ok = key && priv && pub &&
                  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                  PEM_write_bio_PUBKEY(pub, key) == 1;
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return ok;
}

// The manifest entry, payload and unit paths all take their names from here, so they must pass the
// same file count: 1 gives big.bin, while index 2 of 3 gives f2.bin.
std::string FileName(int i, int files) { return files == 1 ? "big.bin" : "f" + std::to_string(i) + ".bin"; }

}  // namespace

// Unset and empty both give the fallback. The value is a plain decimal byte count without
// suffixes: "64M" reads as 64.
uint64_t BytesSetting(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Sorts its own copy, so the caller's list keeps its order. {4, 1, 3, 2} gives 2.5, the mean of
// the middle two; an empty list gives 0.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool LoadEnglish() {
  return LoadLanguageLibraries(ZELFW_BENCH_BIN_DIR, 0x0409) == LanguageLoadResult::kOk;
}

// Returns the wall time from spawn to exit, or -1 when the command cannot start or exits with a
// failure, so callers must check the sign before dividing by it. The pointers refer into args,
// which must not change once they are taken.
double TimeCommand(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = SecondsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

uint32_t InstantClock::TickMs() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Cut to 32 bits, the count wraps about every 49.7 days; unsigned subtraction of two ticks still
  // gives the right interval across a wrap.
  return static_cast<uint32_t>(ms.count());
}

// Shifts the starting variant by one each round, so none always runs first: with three, round 0
// runs 0, 1, 2 and round 1 runs 1, 2, 0.
void RunInTurn(size_t round, const std::vector<std::function<void()>>& variants) {
  for (size_t i = 0; i < variants.size(); ++i) variants[(round + i) % variants.size()]();
}

// The process id keeps benchmarks running side by side in separate folders, and a leftover folder
// of the same name is cleared first. package_ is built from root_, so root_ must be declared
// before it.
BenchUnit::BenchUnit(const std::string& name, uint64_t bytes, int files)
    : root_(fs::temp_directory_path() / ("zelfw-" + name + "-" + std::to_string(::getpid()))),
      package_(root_ / "package"), bytes_(bytes), files_(files) {
  fs::remove_all(root_);
  fs::create_directories(package_ / "payload");
  std::ofstream xml(package_ / "zelFWUpd.xml");
  xml << R"(<zelFWUpdate target-model="0000" device-handler="handler.dll">)";
  for (int i = 0; i < files; ++i) {
    WritePayload(Payload(i), bytes);
    xml << R"(<zelFWUpdateFile file=")" << FileName(i, files)
        << R"(" source-path="payload" target-path="\HDD\DATA"/>)";
  }
  xml << "</zelFWUpdate>";
  // Closing flushes the XML to the file before a run reads it.
  xml.close();
  std::ofstream(package_ / "handler.dll") << "handler";

  sim::SimUnitOptions options;
  options.model = "1234";
  // Three times the payload plus 64 MiB: one file of 1 GiB gives 3136 MiB.
  options.hdd_size = bytes * static_cast<uint64_t>(files) * 3 + (64ull << 20);
  sim::CreateSimUnit(root_ / "unit", options);
  const fs::path unit = root_ / "unit";
  // The path is captured by value because the factory is called after this constructor has
  // returned.
  SetRemoteApiFactory([unit] { return sim::OpenSimUnit(unit); });
  SetLogFilePath((root_ / "zelFWUpd.log").string());
  ::setenv("ZELFW_SETTINGS", (root_ / "registry.ini").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  // the payload goes to disk once, before any timing: no round pays for
  // writing back another's files or for freeing blocks already on disk
  ::sync();
}

BenchUnit::~BenchUnit() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path BenchUnit::Payload(int i) const { return package_ / "payload" / FileName(i, files_); }

// Where the host finds the file the unit knows as UnitPath(i); both must follow the target-path
// written in the constructor.
fs::path BenchUnit::UnitCopy(int i) const {
  return root_ / "unit" / "fs" / "HDD" / "DATA" / FileName(i, files_);
}

std::string BenchUnit::UnitPath(int i) const { return "\\HDD\\DATA\\" + FileName(i, files_); }

bool BenchUnit::Sign() {
  ::setenv("ZELFW_SYSTEM_ROOT", (root_ / "sys").c_str(), 1);
  // The key folder has to exist first, since MakeKey creates files but no folders.
  fs::create_directories(root_ / "sys/etc/zelfwupd/keys");
  if (!MakeKey(root_ / "maker.key", root_ / "sys/etc/zelfwupd/keys/maker.pem")) return false;
  SignPackage(package_.string(), (root_ / "maker.key").string());
  return true;
}

// Switches by renaming, so an earlier Sign() need not be repeated. The existence checks make a
// repeated call, or one on a package never signed, do nothing.
void BenchUnit::SetSigned(bool is_signed) {
  const fs::path manifest = package_ / kManifestFile, signature = package_ / kSignatureFile;
  const fs::path manifest_off = root_ / "manifest.off", signature_off = root_ / "signature.off";
  if (is_signed) {
    if (fs::exists(manifest_off)) fs::rename(manifest_off, manifest);
    if (fs::exists(signature_off)) fs::rename(signature_off, signature);
  } else {
    if (fs::exists(manifest)) fs::rename(manifest, manifest_off);
    if (fs::exists(signature)) fs::rename(signature, signature_off);
  }
}

void BenchUnit::SetLinkPreset(const std::string& preset) {
  // Append mode keeps what unit.ini already holds.
  std::ofstream(root_ / "unit" / "unit.ini", std::ios::app) << "\n[link]\npreset = " << preset << "\n";
}

TimedUpdate BenchUnit::Update(bool keep_copies) {
  Host host;
  const auto start = std::chrono::steady_clock::now();
  const UpdateOutcome outcome = RunUpdate(host, package_.string());
  TimedUpdate timed;
  // The clock is read before the link is released and the copies are removed, so neither counts as
  // update time.
  timed.seconds = SecondsSince(start);
  ReleaseFWRAPI();
  timed.finished = host.finished;
  timed.signed_run = !outcome.signer.empty();
  // Removing the copies lets the next run write new files; a copy that was never made is no error
  // here.
  if (!keep_copies)
    for (int i = 0; i < files_; ++i) fs::remove(UnitCopy(i));
  return timed;
}

}  // namespace zelfw::bench
