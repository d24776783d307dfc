// End to end against a real PostgreSQL server of the test's own: two PCs
// of a service desk (two state folders) writing at once, the server gone
// in the middle and the outbox catching up, nothing lost or sent twice,
// and no password ever taken from a setting or a command line.
#include <gmock/gmock.h>

#include <cstdlib>
#include <thread>

#include "tests/support/pg_server.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class CliDeskHistoryTest : public ::testing::Test {
 protected:
  CliDeskHistoryTest() {
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
  }
  ~CliDeskHistoryTest() override {
    for (const char* name : {"ZELFW_SETTINGS", "XDG_STATE_HOME", "ZELFW_CLOCK"}) ::unsetenv(name);
  }
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
  }

  // A PC of the desk: its own folder, state folder and simulated unit.
  fs::path Pc(const std::string& name, const std::string& serial) {
    const fs::path pc = dir_ / name;
    fs::create_directories(pc);
    const Result r = RunProgram(cli_, {"sim-unit", "create", (pc / "unit").string(), "--model", "2731", "--serial",
                                       serial, "--files", (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()},
                                pc);
    EXPECT_EQ(r.status, 0) << r.err;
    return pc;
  }
  // zelfwupd-cli on that PC (its own XDG_STATE_HOME).
  Result On(const fs::path& pc, std::vector<std::string> args) {
    std::vector<std::string> all = {"env", "XDG_STATE_HOME=" + (pc / "state").string(), cli_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", std::vector<std::string>(all.begin() + 1, all.end()), pc);
  }
  Result Update(const fs::path& pc) {
    return On(pc, {"update", "--package-dir", (fs::path(SourceDir()) / "examples" / "package").string(), "--unit",
                   "sim:" + (pc / "unit").string(), "--history", server_.Url(), "--json"});
  }
  std::string Rows() const { return server_.Scalar("SELECT count(*) FROM zelfwupd_attempts"); }

  TemporaryDirectory dir_;
  PgServer server_{dir_.path()};
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
};

TEST_F(CliDeskHistoryTest, TwoPcsWritingAtOnceShareOneHistory) {
  const fs::path a = Pc("pc-a", "2731DESKA0001");
  const fs::path b = Pc("pc-b", "2731DESKB0001");
  Result ra, rb;
  std::thread first([&] { ra = Update(a); });
  std::thread second([&] { rb = Update(b); });
  first.join();
  second.join();
  ASSERT_EQ(ra.status, 0) << ra.out << ra.err;
  ASSERT_EQ(rb.status, 0) << rb.out << rb.err;
  EXPECT_EQ(Rows(), "2");
  EXPECT_EQ(server_.Scalar("SELECT count(*) FROM zelfwupd_attempts WHERE outcome = 'finished' AND exit_status = 0"),
            "2");

  const Result desk = On(a, {"history", "--from", "desk", "--history", server_.Url(), "--csv"});
  EXPECT_EQ(desk.status, 0) << desk.err;
  EXPECT_THAT(desk.out, HasSubstr("2731DESKA0001"));
  EXPECT_THAT(desk.out, HasSubstr("2731DESKB0001"));
}

// The server away: the run goes on and says so once; the rows wait in the
// outbox and go with history sync, each once, however often it runs.
TEST_F(CliDeskHistoryTest, AServerAwayLosesNothingAndTheOutboxCatchesUpOnce) {
  const fs::path a = Pc("pc-a", "2731DESKA0001");
  ASSERT_EQ(Update(a).status, 0);
  ASSERT_EQ(Rows(), "1");

  ASSERT_TRUE(server_.Stop());
  Result r = Update(a);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("could not take this update's record"));
  r = Update(a);
  EXPECT_EQ(r.status, 0) << r.out << r.err;

  ASSERT_TRUE(server_.Start());
  EXPECT_EQ(Rows(), "1");
  r = On(a, {"history", "sync", "--history", server_.Url()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("2 update records were sent"));
  r = On(a, {"history", "sync", "--history", server_.Url()});
  EXPECT_THAT(r.out, HasSubstr("0 update records were sent"));
  EXPECT_EQ(Rows(), "3");
  // the server holds each row in its latest version, as the PC does
  EXPECT_EQ(server_.Scalar("SELECT count(*) FROM zelfwupd_attempts WHERE outcome = 'finished'"), "3");
}

TEST_F(CliDeskHistoryTest, APasswordInTheSettingIsNeverUsedNorShown) {
  const fs::path a = Pc("pc-a", "2731DESKA0001");
  const std::string with_password = "postgresql://zelfw:s3cret-word@localhost/postgres";
  const Result r = On(a, {"update", "--package-dir", (fs::path(SourceDir()) / "examples" / "package").string(),
                          "--unit", "sim:" + (a / "unit").string(), "--history", with_password});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out + r.err, HasSubstr("holds a password; it is not used"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("s3cret-word")));
  EXPECT_THAT(ReadFileBytes(a / "zelFWUpd.log"), Not(HasSubstr("s3cret-word")));
}

}  // namespace
}  // namespace zelfw::testing
