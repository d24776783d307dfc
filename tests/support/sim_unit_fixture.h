#pragma once
// A simulated unit in a temporary folder, with a fake clock, a recording sink
// and the log in the temporary folder. The unit is linked through a
// SpyRemoteApi as the wrapper's remote API for the tests of the layers above
// the link, or opened directly for the tests of the simulator itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/api/remote_api.h"
#include "device/fw_rapi.h"
#include "platform/base/clock.h"
#include "platform/output/output.h"
#include "sim/sim_config.h"
#include "sim/sim_unit.h"
#include "tests/support/recording_sink.h"
#include "tests/support/spy_remote_api.h"
#include "tests/support/testing.h"

namespace zelfw::testing {

class SimUnitTest : public ::testing::Test {
 protected:
  // The language libraries, the log in dir_, progress at 0, an empty program
  // folder; no unit yet.
  void SetUp() override;
  void TearDown() override;

  static sim::SimUnitConfig Config(const sim::SimUnitOptions& options = {});

  // Makes the unit in unit_dir() and installs it, through the spy, as the
  // wrapper's remote API; nothing is connected yet.
  void MakeUnit(const sim::SimUnitConfig& config);
  // Makes the unit of options_ and links it; the texts of connecting are
  // cleared from the sink.
  void MakeLinkedUnit();
  // Opens the link to the unit as the run does (the shell confirms at once).
  void Link();
  void Unlink();
  // Reopens the unit with faults: the remote calls counted from the open.
  void Relink(const std::vector<sim::FaultRule>& faults);
  // Links and puts a handler library on the unit, as loading a package does.
  void ConnectWithHandler();

  // Makes a unit with a small NAND and the changes given, and opens it
  // directly with the link up: api() talks to the simulator, no spy between.
  void OpenUnit(const std::function<void(sim::SimUnitConfig&)>& change = {});
  // Drops the directly opened unit (as the program does at its end) and
  // opens it again.
  void Reopen();
  RemoteApi& api() { return *api_; }
  // Writes a whole file through api(); the last error or 0.
  uint32_t Put(const std::string& unit_path, const std::string& bytes);
  // Reads a whole file through api(); nullopt when it cannot be opened.
  std::optional<std::string> Get(const std::string& unit_path);

  std::filesystem::path unit_dir() const { return dir_ / unit_name_; }
  // The unit's file system in its folder.
  std::filesystem::path unit_fs() const { return unit_dir() / "fs"; }
  std::filesystem::path program_dir() const { return dir_ / "program"; }

  // Where a unit path lives in the unit's folder ("\HDD\a" -> fs/HDD/a).
  std::filesystem::path HostPath(std::string unit_path) const;
  bool UnitHas(const std::string& unit_path) const;
  std::string UnitBytes(const std::string& unit_path) const;
  // Puts a file on the unit behind the link's back; call Link() afterwards
  // when free space matters.
  void PutUnitFile(const std::string& unit_path, const std::string& bytes) const;
  // Files directly in the unit's root (the object store), names only.
  std::vector<std::string> RootFiles() const;

  std::string PcPath(const std::string& rel) const { return (program_dir() / rel).string(); }
  std::string PutPcFile(const std::string& rel, const std::string& bytes) const;

  std::string Log() const { return ReadFileBytes(dir_ / "zelFWUpd.log"); }
  static std::string Text(uint32_t id);

  // The unit MakeLinkedUnit makes.
  sim::SimUnitOptions options_;
  std::string unit_name_ = "unit";
  TemporaryDirectory dir_;
  FakeClock clock_;
  ScopedClock scoped_clock_{clock_};
  RecordingSink sink_;
  ScopedSink scoped_sink_{sink_};
  std::shared_ptr<SpyRemoteApi::State> spy_ = std::make_shared<SpyRemoteApi::State>();
  // The wrapper while this fixture holds the link.
  Ref<zelCFWRAPI> rapi_;
  // The directly opened unit of OpenUnit.
  std::unique_ptr<RemoteApi> api_;
};

}  // namespace zelfw::testing
