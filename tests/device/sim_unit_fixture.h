#pragma once
// A simulated unit in a temporary folder, linked as the shared wrapper's
// remote API, with a fake clock, a recording sink and a log of its own.
// Shared by the device and package tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "tests/device/api_spy.h"
#include "platform/base/clock.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "tests/support/recording_sink.h"
#include "sim/sim_config.h"
#include "sim/sim_unit.h"
#include "tests/support/testing.h"

namespace zelfw::testing {

class SimUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLanguageLibraries(BinDir(), 0x0409);
    SetLogFilePath((dir_ / "zelFWUpd.log").string());
    ResetProgress(0);
    std::filesystem::create_directories(program_dir());
    CreateUnit();
    Link();
    sink_.Clear();  // the texts of connecting are not the test's
  }

  void CreateUnit(const std::vector<sim::FaultRule>& faults = {}) {
    sim::SimUnitConfig config = sim::ConfigFromOptions(options_);
    config.shell_polls = 0;
    config.faults = faults;
    sim::CreateSimUnit(unit_dir(), config);
  }

  void TearDown() override {
    Unlink();
    SetRemoteApiFactory(nullptr);
    SetLogFilePath("zelFWUpd.log");
  }

  // Opens the link to the unit as the run does (the shell confirms at once),
  // through a spy that records calls and answers what hooks_ says.
  void Link() {
    const std::filesystem::path folder = unit_dir();
    SetRemoteApiFactory([folder, hooks = hooks_, calls = calls_] {
      return std::make_unique<ApiSpy>(sim::OpenSimUnit(folder), hooks, calls);
    });
    ReleaseFWRAPI();
    rapi_ = GetFWRAPI();
    rapi_->Connect();
  }
  void Unlink() {
    if (rapi_) rapi_->Disconnect();
    rapi_.reset();
    ReleaseFWRAPI();
  }
  // Reopens the unit with faults: the remote calls counted from the open.
  void Relink(const std::vector<sim::FaultRule>& faults) {
    Unlink();
    sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
    config.faults = faults;
    sim::WriteSimUnitConfig(unit_dir(), config);
    Link();
  }

  std::filesystem::path unit_dir() const { return dir_ / unit_name_; }
  std::filesystem::path program_dir() const { return dir_ / "program"; }

  // Where a unit path lives in the unit's folder ("\HDD\a" -> fs/HDD/a).
  std::filesystem::path HostPath(std::string unit_path) const {
    std::replace(unit_path.begin(), unit_path.end(), '\\', '/');
    while (!unit_path.empty() && unit_path.front() == '/') unit_path.erase(0, 1);
    return unit_dir() / "fs" / unit_path;
  }
  bool UnitHas(const std::string& unit_path) const {
    return std::filesystem::exists(HostPath(unit_path));
  }
  std::string UnitBytes(const std::string& unit_path) const {
    return ReadFileBytes(HostPath(unit_path));
  }
  // Puts a file on the unit behind the link's back; call Link() afterwards
  // when free space matters.
  void PutUnitFile(const std::string& unit_path, const std::string& bytes) const {
    WriteFileBytes(HostPath(unit_path), bytes);
  }
  // Files directly in the unit's root (the object store), names only.
  std::vector<std::string> RootFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(unit_dir() / "fs"))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string PcPath(const std::string& rel) const { return (program_dir() / rel).string(); }
  std::string PutPcFile(const std::string& rel, const std::string& bytes) const {
    WriteFileBytes(program_dir() / rel, bytes);
    return PcPath(rel);
  }

  std::string Log() const { return ReadFileBytes(dir_ / "zelFWUpd.log"); }
  static std::string Text(uint32_t id) { return LoadLanguageString(id); }

  sim::SimUnitOptions options_;
  std::string unit_name_ = "unit";
  TemporaryDirectory dir_;
  FakeClock clock_;
  ScopedClock scoped_clock_{clock_};
  RecordingSink sink_;
  ScopedSink scoped_sink_{sink_};
  std::shared_ptr<ApiSpy::Hooks> hooks_ = std::make_shared<ApiSpy::Hooks>();
  std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
  Ref<zelCFWRAPI> rapi_;
};

}  // namespace zelfw::testing
