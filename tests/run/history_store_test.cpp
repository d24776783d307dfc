// The history of update attempts on the PC: every attempt a row that stays,
// a killed run's row made "interrupted" by the next, several programs
// writing at once, and a database that cannot be written never failing a
// run.
#include "run/history/history_store.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <thread>

#include "platform/db/sqlite_db.h"
#include "platform/lang/language.h"
#include "run/history/run_history.h"
#include "run/history/step_durations.h"
#include "tests/support/recording_sink.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

AttemptRecord Attempt(const std::string& id, const std::string& serial, const std::string& started) {
  AttemptRecord r;
  r.id = id;
  r.serial = serial;
  r.model = serial.substr(0, 4);
  r.started_utc = started;
  r.host = "desk-3";
  r.user = "anna";
  r.program_version = "0.1";
  return r;
}

HistoryFilter Filter(const std::string& serial, const std::string& since, const std::string& outcome) {
  HistoryFilter f;
  f.serial = serial;
  f.since = since;
  f.outcome = outcome;
  return f;
}

UpdateOutcome Finished() {
  UpdateOutcome o;
  o.finished = true;
  return o;
}

class NoticeSink : public RecordingSink {
 public:
  void OnNotice(const std::string& text) override { notices.push_back(text); }
  std::vector<std::string> notices;
};

class HistoryStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadLanguageLibraries(BinDir(), 0x0409); }
  HistoryStoreTest() { ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1); }
  ~HistoryStoreTest() override { ::unsetenv("XDG_STATE_HOME"); }
  fs::path File() const { return dir_ / "state" / "zelfwupd" / "history.sqlite3"; }

  TemporaryDirectory dir_;
  NoticeSink sink_;
  ScopedSink scoped_{sink_};
};

// A row holds what it was given; the newest comes first, the filters hold,
// and a row the desk has in its current version leaves the outbox.
TEST_F(HistoryStoreTest, RowsReadBackNewestFirstFilteredAndLeaveTheOutboxOnceSent) {
  HistoryStore store(File());
  AttemptRecord first = Attempt("a1", "2731A", "2027-01-02T10:00:00Z");
  store.Begin(first);
  first.outcome = "finished";
  first.exit_status = 0;
  first.bytes_written = 52206;
  first.xml_sha256 = std::string(64, 'f');
  store.Update(first);
  store.Begin(Attempt("b1", "3100B", "2027-01-03T09:00:00Z"));

  const std::vector<AttemptRecord> all = store.Query({});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "b1");
  first.row_version = 2;
  EXPECT_EQ(all[1], first);
  EXPECT_EQ(store.Query(Filter("2731A", "", "")).size(), 1u);
  EXPECT_EQ(store.Query(Filter("", "2027-01-03", "")).size(), 1u);
  EXPECT_EQ(store.Query(Filter("", "", "finished")).front().id, "a1");

  EXPECT_EQ(store.Outbox().size(), 2u);
  store.MarkSent("a1", 2);
  ASSERT_EQ(store.Outbox().size(), 1u);
  EXPECT_EQ(store.Outbox().front().id, "b1");
  // a later change of a sent row puts it back
  store.Update(*store.Find("a1"));
  EXPECT_EQ(store.Outbox().size(), 2u);
  EXPECT_EQ(fs::status(File()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A run that died stays "running" until the next run of the unit, holding
// its lock, makes it "interrupted"; the run that put it right says so.
TEST_F(HistoryStoreTest, AKilledRunIsInterruptedForTheNextAndRecordsWhoPutItRight) {
  HistoryStore store(File());
  store.Begin(Attempt("killed", "2731A", "2027-01-02T10:00:00Z"));
  store.Begin(Attempt("other-unit", "3100B", "2027-01-02T10:01:00Z"));
  // a second program refused by the lock judges nothing
  store.Begin(Attempt("refused", "2731A", "2027-01-02T10:02:00Z"), false);
  EXPECT_EQ(store.Find("killed")->outcome, "running");

  store.Begin(Attempt("next", "2731A", "2027-01-02T11:00:00Z"));
  store.MarkRecovered("2731A", "next");

  EXPECT_EQ(store.Find("killed")->outcome, "interrupted");
  EXPECT_EQ(store.Find("killed")->recovered_by, "next");
  EXPECT_EQ(store.Find("other-unit")->outcome, "running");
  EXPECT_EQ(store.Find("next")->outcome, "running");
}

// Several units updated at once: each program its own connection, every
// row kept.
TEST_F(HistoryStoreTest, ManyWritersAtOnceLoseNoRow) {
  { HistoryStore made(File()); }  // made once, as the first run makes it
  constexpr int kWriters = 8;
  constexpr int kRows = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      HistoryStore store(File());
      for (int i = 0; i < kRows; ++i) {
        AttemptRecord r = Attempt("w" + std::to_string(w) + "-" + std::to_string(i), "2731U" + std::to_string(w),
                                  "2027-01-03T09:00:00Z");
        store.Begin(r);
        r.outcome = "finished";
        store.Update(r);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  HistoryStore store(File());
  EXPECT_EQ(store.Query(Filter("", "", "finished")).size(), size_t{kWriters * kRows});
}

// A damaged database is set aside whole and a new one started, said once;
// one of a later schema is read but never written, and the run goes on.
TEST_F(HistoryStoreTest, ADamagedOrNewerDatabaseNeverFailsTheRunAndIsSaidOnce) {
  fs::create_directories(File().parent_path());
  WriteFileBytes(File(), std::string(8192, '\x5a'));
  {
    RunHistory history("2731A", "2731", "/p");
    history.Begin(true);
    history.End(Finished());
  }
  ASSERT_EQ(sink_.notices.size(), 1u);
  EXPECT_THAT(sink_.notices[0], HasSubstr("was damaged; it was set aside as " + File().string() + ".damaged-"));
  bool kept = false;
  for (const auto& e : fs::directory_iterator(File().parent_path()))
    kept = kept || (e.path().filename().string().find("history.sqlite3.damaged-") == 0 &&
                    ReadFileBytes(e.path()) == std::string(8192, '\x5a'));
  EXPECT_TRUE(kept);
  EXPECT_EQ(HistoryStore(File()).Query({}).front().outcome, "finished");

  sink_.notices.clear();
  {
    SqliteDb db(File(), 100);
    db.SetUserVersion(kHistorySchemaVersion + 1);
  }
  {
    RunHistory history("2731A", "2731", "/p");
    history.Begin(true);
    history.Step(0);
    history.End(Finished());
  }
  ASSERT_EQ(sink_.notices.size(), 1u) << "said once, not at each write";
  EXPECT_THAT(sink_.notices[0], HasSubstr("could not be written (the history was written by a later version"));
  EXPECT_EQ(HistoryStore(File()).Query({}).size(), 1u);
}

// How long the NAND step took last time comes from the newest earlier
// attempt of the same unit that went through it; a record that cannot be
// read gives nothing, never a wrong figure.
TEST(StepSecondsTest, FromTheRecordOfWhenEachStepBegan) {
  struct Case {
    const char* times;
    std::optional<uint64_t> seconds;
  };
  const Case cases[] = {
      {"0=2027-01-02T10:00:00Z;1=2027-01-02T10:00:05Z;2=2027-01-02T10:06:35Z;3=2027-01-02T10:07:00Z", 390},
      {"1=2027-01-02T23:59:50Z;2=2027-01-03T00:00:10Z", 20},
      {"0=2027-01-02T10:00:00Z;2=2027-01-02T10:06:35Z", std::nullopt},  // a model without the step
      {"0=2027-01-02T10:00:00Z;1=2027-01-02T10:00:05Z", std::nullopt},  // stopped in it
      {"1=2027-01-02T10:06:35Z;2=2027-01-02T10:00:05Z", std::nullopt},  // the PC's clock went back
      {"1=2027-01-02T10:00:05;2=2027-01-02T10:06:35Z", std::nullopt},
      {"1=2027-01-02T10:00:05Zjunk;2=2027-01-02T10:06:35Z", std::nullopt},
      {"11=2027-01-02T10:00:05Z;2=2027-01-02T10:06:35Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StepSeconds(c.times, 1, 2), c.seconds) << c.times;
}

TEST_F(HistoryStoreTest, TheNandStepOfTheUnitsLastAttemptThatRanIt) {
  {
    HistoryStore store(File());
    auto add = [&](const char* id, const char* serial, const char* times, const char* outcome) {
      AttemptRecord r = Attempt(id, serial, std::string(times).substr(2, 20));
      r.step_times = times;
      r.outcome = outcome;
      store.Begin(r);
    };
    add("a1", "2731A", "0=2027-01-01T10:00:00Z;1=2027-01-01T10:00:05Z;2=2027-01-01T10:09:05Z", "finished");
    add("a2", "2731A", "0=2027-01-02T10:00:00Z;1=2027-01-02T10:00:05Z;2=2027-01-02T10:06:35Z", "finished");
    // stopped before the step ended, and another unit's
    add("a3", "2731A", "0=2027-01-03T10:00:00Z;1=2027-01-03T10:00:05Z", "stopped");
    add("b1", "2731B", "1=2027-01-03T11:00:00Z;2=2027-01-03T11:00:10Z", "finished");
  }
  RunHistory history("2731A", "2731", "/p");
  history.Begin(true);
  history.Step(0);
  history.Step(1);
  EXPECT_EQ(history.LastNandStepSeconds(), 390u);
  RunHistory first_time("2731C", "2731", "/p");
  first_time.Begin(true);
  EXPECT_EQ(first_time.LastNandStepSeconds(), std::nullopt);
}

// The outcome's name and exit status are zelfwupd-cli's.
TEST(AttemptOutcomeTest, NamesAndStatusesFollowTheFrontEndsTable) {
  struct Case {
    UpdateOutcome outcome;
    bool stopped;
    const char* name;
    int status;
  };
  auto with = [](auto set) {
    UpdateOutcome o;
    set(o);
    return o;
  };
  const Case cases[] = {
      {with([](UpdateOutcome& o) { o.finished = true; }), false, "finished", 0},
      {with([](UpdateOutcome& o) { o.finished = true, o.undone.push_back({}); }), false, "finished-undone", 4},
      {with([](UpdateOutcome& o) { o.finished = o.disconnected = true; }), false, "applied-link-lost", 6},
      {with([](UpdateOutcome& o) { o.disconnected = true; }), false, "disconnected", 1},
      {with([](UpdateOutcome& o) { o.refused = true; }), false, "refused", 5},
      {with([](UpdateOutcome& o) { o.unit_busy = true; }), false, "busy", 7},
      {UpdateOutcome(), true, "stopped", 130},
      {UpdateOutcome(), false, "failed", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttemptOutcomeName(c.outcome, c.stopped), c.name);
    EXPECT_EQ(AttemptExitStatus(c.outcome, c.stopped), c.status) << c.name;
  }
}

}  // namespace
}  // namespace zelfw::testing
