#pragma once
// What the update benchmarks share: a scratch folder with a package of N
// payload files of B bytes (signed or not) and a simulated unit to run it
// onto, an update run in this process and timed, a program run and timed,
// the order of a round's variants turned with the rounds, and medians.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "run/update_host.h"

namespace zelfw::bench {

namespace fs = std::filesystem;

// A size in bytes from the environment variable name, else fallback.
uint64_t BytesSetting(const char* name, uint64_t fallback);

double Median(std::vector<double> values);

// Seconds since start on the steady clock.
double SecondsSince(std::chrono::steady_clock::time_point start);

// Loads the English language libraries of the build, so that the log's
// entries carry their real texts; false when they are missing.
bool LoadEnglish();

// Runs argv (searched in PATH) with its output into /dev/null and answers
// its wall time in seconds; -1 when it cannot be started or fails.
double TimeCommand(const std::vector<std::string>& argv);

// Real ticks (the copy's rate needs them), waits that return at once: the
// engine's own work without the link's fixed waits.
class InstantClock : public Clock {
 public:
  void SleepMs(uint32_t) override {}
  uint32_t TickMs() override;
};

// Runs the round's variants in an order that turns with the rounds: in
// round r the variant r % n goes first.
void RunInTurn(size_t round, const std::vector<std::function<void()>>& variants);

struct TimedUpdate {
  double seconds = 0;
  bool finished = false;  // offered Finish
  bool signed_run = false;  // the run named a signer
};

// A package with files payload files of bytes each (payload/big.bin for
// one, payload/fN.bin for more), all copied to \HDD\DATA, and a simulated
// unit of model 1234 with room for three times the payload, in a fresh
// folder under $TMPDIR; the run's log, settings and state stay in it too.
class BenchUnit {
 public:
  BenchUnit(const std::string& name, uint64_t bytes, int files = 1);
  ~BenchUnit();
  BenchUnit(const BenchUnit&) = delete;
  BenchUnit& operator=(const BenchUnit&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& package() const { return package_; }
  // The PC file of payload file i (from 0) and where the update puts it.
  fs::path Payload(int i = 0) const;
  fs::path UnitCopy(int i = 0) const;
  // The same copy as the remote API names it.
  std::string UnitPath(int i = 0) const;
  uint64_t bytes() const { return bytes_; }
  int files() const { return files_; }

  // Signs the package with a fresh Ed25519 key that the run trusts (a
  // build with ZELFW_TEST_HOOKS honours the folder); false without a key.
  bool Sign();
  // Moves the manifest and the signature aside (false) or back (true).
  void SetSigned(bool is_signed);
  // Gives the unit's link the speed of a preset (sim/README.md).
  void SetLinkPreset(const std::string& preset);

  // One update of the package, timed, with the unit's copies removed after
  // it, before any of them is written back (keep_copies leaves them).
  TimedUpdate Update(bool keep_copies = false);

 private:
  fs::path root_;
  fs::path package_;
  uint64_t bytes_;
  int files_;
};

}  // namespace zelfw::bench
