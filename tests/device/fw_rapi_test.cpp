// Connect and Disconnect of the remote-API wrapper against simulated units:
// the connect attempts, the shell's confirmation and the two failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/fw_rapi.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "tests/support/recording_sink.h"
#include "sim/sim_config.h"
#include "sim/sim_unit.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

class FwRapiConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadLanguageLibraries(BinDir(), 0x0409);
    // Keeps the log inside the temporary directory. TearDown sets the plain name again before dir_
    // is destroyed, so the log path does not point into a deleted folder.
    SetLogFilePath((dir_ / "zelFWUpd.log").string());
  }
  void TearDown() override { SetLogFilePath("zelFWUpd.log"); }

  // A wrapper over a new unit with the given knobs.
  Ref<zelCFWRAPI> Wrapper(const std::function<void(sim::SimUnitConfig&)>& change) {
    // The knobs are turned before the unit is created, so its stored configuration already holds
    // them when OpenSimUnit opens the folder.
    sim::SimUnitConfig config = sim::ConfigFromOptions({});
    change(config);
    sim::CreateSimUnit(unit_dir(), config);
    return Ref<zelCFWRAPI>(new zelCFWRAPI(sim::OpenSimUnit(unit_dir())));
  }

  // Runs Connect; the text of its failure, "" when it returned normally.
  std::string Connect(zelCFWRAPI& wrapper) {
    try {
      wrapper.Connect();
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  }

  std::vector<std::string> Statuses(std::initializer_list<uint32_t> ids) {
    std::vector<std::string> texts;
    for (uint32_t id : ids) texts.push_back(LoadLanguageString(id));
    return texts;
  }
  std::vector<std::string> AttemptLines(int count) {
    std::vector<std::string> lines;
    // Attempts are numbered from 1 in the log, while the shell polls further down are numbered
    // from 0.
    for (int attempt = 1; attempt <= count; ++attempt)
      lines.push_back(FormatText(LoadLanguageString(text_id::kConnectAttemptFailed), attempt));
    return lines;
  }

  std::filesystem::path unit_dir() const { return dir_ / "unit"; }

  // The order of these members matters. The clock and the sink are declared before the scoped
  // objects that install them, so on destruction the scoped objects go first and never outlive
  // what they refer to.
  TemporaryDirectory dir_;
  FakeClock clock_;
  ScopedClock use_clock_{clock_};
  RecordingSink sink_;
  ScopedSink use_sink_{sink_};
};

TEST_F(FwRapiConnectTest, AUnitThatAnswersOnTheThirdAttempt) {
  auto wrapper = Wrapper([](sim::SimUnitConfig& c) { c.failed_connects = 2; });
  EXPECT_EQ(Connect(*wrapper), "");
  EXPECT_EQ(sink_.LogEntries(), AttemptLines(2));
  EXPECT_EQ(sink_.StatusTexts(), Statuses({text_id::kConnecting, text_id::kConnected}));
  EXPECT_NE(wrapper->ShellKey(), 0u);
  // A failed attempt costs 500 + 1000 ms and the successful one only its first 500 ms, so two
  // failures and a success make 3500 ms.
  EXPECT_EQ(clock_.slept_ms(), 2 * (500 + 1000) + 500u);
}

TEST_F(FwRapiConnectTest, AShellThatNeverConfirmsIsPolled300Times) {
  auto wrapper = Wrapper([](sim::SimUnitConfig& c) { c.shell_polls = sim::kShellNever; });
  // Running out of polls is not an error: Connect returns normally even though the shell never
  // confirmed.
  EXPECT_EQ(Connect(*wrapper), "");
  std::vector<std::string> polls;
  for (int poll = 0; poll < 300; ++poll) polls.push_back(FormatText(LoadLanguageString(text_id::kWaitingForShell), poll, 1u));
  EXPECT_EQ(sink_.LogEntries(), polls);
  // One connect attempt and 300 polls a second apart make 300500 ms, which pass on the fake clock
  // without real waiting.
  EXPECT_EQ(clock_.slept_ms(), 500 + 300 * 1000u);
}

TEST_F(FwRapiConnectTest, AShellThatConfirmsAfterTwoReads) {
  auto wrapper = Wrapper([](sim::SimUnitConfig& c) { c.shell_polls = 2; });
  EXPECT_EQ(Connect(*wrapper), "");
  // Each read that finds no confirmation logs one line, and the read that finds it logs none, so
  // two unconfirmed reads leave polls 0 and 1.
  EXPECT_EQ(sink_.LogEntries(), (std::vector<std::string>{FormatText(LoadLanguageString(text_id::kWaitingForShell), 0, 1u),
                                                          FormatText(LoadLanguageString(text_id::kWaitingForShell), 1, 1u)}));
}

TEST_F(FwRapiConnectTest, AShellThatConfirmsAtOnceLogsNothing) {
  auto wrapper = Wrapper([](sim::SimUnitConfig& c) { c.shell_polls = 0; });
  EXPECT_EQ(Connect(*wrapper), "");
  EXPECT_TRUE(sink_.LogEntries().empty());
  EXPECT_EQ(sink_.StatusTexts(), Statuses({text_id::kConnecting, text_id::kConnected}));
  EXPECT_EQ(clock_.slept_ms(), 500u);
}

TEST_F(FwRapiConnectTest, NoUnitMeansFiveAttemptsAndNotConnected) {
  auto wrapper = Wrapper([](sim::SimUnitConfig&) {});
  // Unplugged only after the wrapper has opened the unit, so the failure arises in the connect
  // attempts and not while the wrapper is built.
  sim::SetSimUnitPlugged(unit_dir(), false);
  EXPECT_EQ(Connect(*wrapper), "Unit not connected\n");
  EXPECT_EQ(sink_.LogEntries(), AttemptLines(5));
  EXPECT_EQ(sink_.StatusTexts(), Statuses({text_id::kConnecting, text_id::kUnitNotConnected}));
  wrapper->Disconnect();  // safe after a failed connect
}

TEST_F(FwRapiConnectTest, ALinkWithoutTheShellKeyFailsToUnloadTheShell) {
  // The link itself opens, but the key is missing, so all five attempts are logged as failed. The
  // outcome still differs from an absent unit: the status reaches connected before the shell
  // failure, and the error has its own text.
  auto wrapper = Wrapper([](sim::SimUnitConfig& c) { c.shell_key = false; });
  EXPECT_EQ(Connect(*wrapper), "Failed to unload shell");
  EXPECT_EQ(sink_.LogEntries(), AttemptLines(5));
  EXPECT_EQ(sink_.StatusTexts(), Statuses({text_id::kConnecting, text_id::kConnected, text_id::kShellNotClosed}));
}

TEST_F(FwRapiConnectTest, DisconnectClosesTheKeyAndTheLink) {
  auto wrapper = Wrapper([](sim::SimUnitConfig& c) { c.shell_polls = 1; });
  ASSERT_EQ(Connect(*wrapper), "");
  wrapper->Disconnect();
  // A call on the closed link shows that Disconnect took effect. The error code has to be read
  // straight after it, before another call can replace it.
  EXPECT_EQ(wrapper->Api().GetFileAttributesW("\\HDD"), kInvalidFileAttributes);
  EXPECT_EQ(wrapper->Api().GetLastError(), kErrorNotConnected);
  // the shell's answer reached the unit's registry file when the key closed
  EXPECT_NE(ReadFileBytes(unit_dir() / "registry.ini").find("\"Mode\"=dword:00000003"), std::string::npos);
  // A second Disconnect finds the key and the link already closed and must return without
  // throwing.
  wrapper->Disconnect();
}

}  // namespace
}  // namespace zelfw::testing
