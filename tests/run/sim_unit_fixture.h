#pragma once
// A simulated unit in a temporary folder, linked through a SpyRemoteApi as
// the wrapper's remote API, with a fake clock, a recording sink and the log
// in the temporary folder.
#include <gtest/gtest.h>

#include <memory>

#include "device/fw_rapi.h"
#include "platform/base/clock.h"
#include "platform/output/output.h"
#include "tests/support/recording_sink.h"
#include "sim/sim_unit.h"
#include "tests/run/spy_remote_api.h"
#include "tests/support/testing.h"

namespace zelfw::testing {

class SimUnitTest : public ::testing::Test {
 protected:
  SimUnitTest() : scoped_clock_(clock_), scoped_sink_(sink_) {
    SetLogFilePath((dir_ / "zelFWUpd.log").string());
  }
  ~SimUnitTest() override {
    if (connected_) rapi_->Disconnect();
    rapi_.reset();
    ReleaseFWRAPI();
    SetLogFilePath("zelFWUpd.log");
  }

  static sim::SimUnitConfig Config(const sim::SimUnitOptions& options = {}) {
    return sim::ConfigFromOptions(options);
  }

  // Makes the unit and installs it as the wrapper's link (not yet connected).
  void MakeUnit(const sim::SimUnitConfig& config) {
    unit_ = dir_ / "unit";
    sim::CreateSimUnit(unit_, config);
    SetRemoteApiFactory([this] {
      auto spy = std::make_unique<SpyRemoteApi>(sim::OpenSimUnit(unit_));
      spy_ = spy.get();
      return spy;
    });
  }

  // Connects and puts a handler library on the unit, as loading a package does.
  void ConnectWithHandler() {
    WriteFileBytes(unit_ / "fs" / "FWA001.tmp", "handler");
    rapi_ = GetFWRAPI();
    rapi_->Connect();
    connected_ = true;
    rapi_->SetHandlerPath("\\FWA001.tmp");
  }

  std::string Log() const { return ReadFileBytes(dir_ / "zelFWUpd.log"); }

  TemporaryDirectory dir_;
  FakeClock clock_;
  ScopedClock scoped_clock_;
  RecordingSink sink_;
  ScopedSink scoped_sink_;
  std::filesystem::path unit_;
  SpyRemoteApi* spy_ = nullptr;
  Ref<zelCFWRAPI> rapi_;
  bool connected_ = false;
};

}  // namespace zelfw::testing
