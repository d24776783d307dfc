// End to end: the built zelfwupd-cli takes its texts from the language
// library of the user's locale, on the terminal and in the log.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "tests/support/testing.h"

// Runs the built program in a child process with a hand-made environment and compares what it
// prints, and in one test its log, with phrases in Swedish, German and English. EnvironmentWith
// makes the variable list, RunWithEnv starts the program with it and returns the exit status and
// the text, and the tests search that text. The locale reaches the program only through that list,
// so the test process keeps its own environment. In each test the unit has to be created before an
// update can name it.
extern char** environ;

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The caller's environment without any locale setting, plus the given
// variables.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry without '=' gives npos here, and substr then takes the whole entry as the name.
    const std::string_view name = entry.substr(0, entry.find('='));
    // LC_ALL and LC_MESSAGES outrank LANG, so one left over from the caller would override the
    // language under test.
    if (name == "LANG" || name == "LANGUAGE" || name.substr(0, 3) == "LC_") continue;
    env.emplace_back(entry);
  }
  // The extras skip the filter above, so a LANG given by the test stays in.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A status of -1 stands for a program that did not exit by itself, for example one killed by a
// signal.
struct Result {
  int status = -1;
  std::string out;
};

// Runs the program with args and env in cwd (no shell); stdout and stderr
// together in one file.
Result RunWithEnv(const fs::path& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env, const fs::path& cwd) {
  const fs::path out = cwd / "output.txt";
  // execve wants pointers to non-const char, hence the casts. The arrays only borrow the strings
  // of program, args and env, which outlive the call. They are filled before the fork, so the
  // child has nothing left to allocate.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened before chdir, so a relative path still means the same file. Both descriptors are
    // copies of this one and share its write position, so stdout and stderr follow each other
    // instead of overwriting. O_TRUNC drops the text of an earlier run in the same folder.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 126 means the set-up failed, 127 below that the program could not be started.
    // _exit leaves without flushing the stdio buffers copied from the test process.
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The wait above is over, so the file is complete when it is read. The exit code has a meaning
  // only when WIFEXITED holds.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(out)};
}

TEST(CliLanguageTest, SwedishLocaleSpeaksSwedishOnTheTerminalAndInTheLog) {
  TemporaryDirectory dir;
  const fs::path cli = fs::path(BinDir()) / "zelfwupd-cli";
  const fs::path unit = dir / "unit";
  const fs::path package = dir / "package";
  // the package in a folder of its own
  fs::copy(fs::path(SourceDir()) / "examples" / "package", package, fs::copy_options::recursive);
  const std::vector<std::string> env = EnvironmentWith({
      "LANG=sv_SE.UTF-8",
      "ZELFW_SETTINGS=" + (dir / "registry.ini").string(),
      "XDG_STATE_HOME=" + (dir / "state").string(),
      // skips the link's fixed waits where the program offers it
      "ZELFW_CLOCK=instant",
  });
  Result made = RunWithEnv(
      cli, {"sim-unit", "create", unit.string(), "--scan-polls", "0", "--format-polls", "0"}, env, dir.path());
  ASSERT_EQ(made.status, 0) << made.out;

  Result r = RunWithEnv(
      cli, {"update", "--package-dir", package.string(), "--unit", "sim:" + unit.string()}, env, dir.path());

  ASSERT_EQ(r.status, 0) << r.out;
  // step labels, status texts and a formatted detail text, from Sv.dll
  EXPECT_THAT(r.out, HasSubstr("steg 0 pågår: Förbereder firmwareuppdatering"));
  EXPECT_THAT(r.out, HasSubstr("steg 1 klart: Kontrollerar/reparerar NAND"));
  EXPECT_THAT(r.out, HasSubstr("steg 3 klart: Slutför uppdateringen"));
  EXPECT_THAT(r.out, HasSubstr("status: Ansluter till enheten..."));
  // The two numbers are filled in at run time, so this also covers a translated text with
  // placeholders.
  EXPECT_THAT(r.out, HasSubstr("detalj: Söker igenom NAND-block 0 av 256"));
  EXPECT_THAT(r.out, Not(HasSubstr("Connecting to the unit")));
  // the log stores the same texts one byte per character
  const std::string log = ReadFileBytes(dir / "zelFWUpd.log");
  // In a one-byte character set such as Latin-1 the letter å is the single byte E5; UTF-8 would
  // store C3 A5 and not match. The space after the escape also ends it, as a hex escape takes in
  // every hex digit that follows.
  EXPECT_THAT(log, HasSubstr("\r\nLedigt utrymme p\xE5 \\HDD: "));
  EXPECT_THAT(log, HasSubstr("\r\nStartar om enheten..."));
  EXPECT_THAT(log, Not(HasSubstr("Free space on")));
}

// The terminal front end's own words: English exactly as scripts know them,
// German from De.dll, for a finished run, a failed one and several units.
class CliWordsTest : public ::testing::TestWithParam<const char*> {
 protected:
  CliWordsTest() {
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
  }
  // Each call builds the environment anew from the test parameter, while settings and state stay
  // in the same folder for all runs of a test.
  Result Cli(const std::vector<std::string>& args) {
    return RunWithEnv(cli_, args,
                      EnvironmentWith({std::string("LANG=") + GetParam(),
                                       "ZELFW_SETTINGS=" + (dir_ / "registry.ini").string(),
                                       "XDG_STATE_HOME=" + (dir_ / "state").string(), "ZELFW_CLOCK=instant"}),
                      dir_.path());
  }
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well. The output of each creation is added to created_ for the phrase table.
  void MakeUnit(const std::string& name, const std::string& model, const std::string& serial) {
    Result made = Cli({"sim-unit", "create", (dir_ / name).string(), "--model", model, "--serial", serial,
                       "--scan-polls", "0", "--format-polls", "0"});
    ASSERT_EQ(made.status, 0) << made.out;
    created_ += made.out;
  }
  Result Update(const std::vector<std::string>& units) {
    std::vector<std::string> args{"update", package_.string()};
    for (const std::string& u : units) args.insert(args.end(), {"--unit", "sim:" + (dir_ / u).string()});
    return Cli(args);
  }

  // Declared first because package_ is built from it; members are initialised in order of
  // declaration.
  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path package_ = dir_ / "package";
  std::string created_;
};

TEST_P(CliWordsTest, FinishedFailedAndManyUnits) {
  const bool german = std::string(GetParam()).starts_with("de");
  ASSERT_NO_FATAL_FAILURE(MakeUnit("good", "2731", "2731AAAAAAAAA"));
  ASSERT_NO_FATAL_FAILURE(MakeUnit("other", "1999", "1999BBBBBBBBB"));

  // The package targets model 2731, so "good" finishes and "other", a 1999, fails. The third run
  // updates "good" again and yields one row of each kind.
  Result good = Update({"good"});
  Result other = Update({"other"});
  Result both = Update({"good", "other"});

  ASSERT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_EQ(both.status, 1) << both.out;
  struct Expected {
    const std::string* out;
    const char* english;
    const char* german;
  };
  // A leading \n ties a phrase to the start of a line. The spaces check the column widths: a
  // serial of 13 characters plus 2 makes 15, as does "Unit" plus 11. The outcome column grows with
  // the language: "finished" plus 2 is 10, "fehlgeschlagen" plus 2 is 16.
  const Expected words[] = {
      {&created_, "Created a simulated unit of model 2731 in ", "Simuliertes Gerät des Modells 2731 in "},
      {&good.out, "step 0 running: Initializing firmware update process\n",
       "Schritt 0 läuft: Firmware-Aktualisierung vorbereiten\n"},
      {&good.out, "\nstep 3 done: Finalizing update process\n", "\nSchritt 3 fertig: Aktualisierung abschließen\n"},
      {&good.out, "\nstatus: ", "\nStatus: "},
      {&good.out, "\ndetail: ", "\nDetail: "},
      {&good.out, "\nprogress: overall 100% phase 100%\n", "\nFortschritt: gesamt 100% Phase 100%\n"},
      {&good.out, "\nUpdate finished. Log: ", "\nAktualisierung abgeschlossen. Protokoll: "},
      {&other.out, "\nstep 0 failed: ", "\nSchritt 0 fehlgeschlagen: "},
      {&other.out, "\nUpdate failed: ", "\nAktualisierung fehlgeschlagen: "},
      {&other.out, "\nLog: ", "\nProtokoll: "},
      {&both.out, "\nUnit           Outcome   Details\n", "\nGerät          Ergebnis        Details\n"},
      {&both.out, "\n2731AAAAAAAAA  finished\n", "\n2731AAAAAAAAA  abgeschlossen\n"},
      {&both.out, "\n1999BBBBBBBBB  failed  ", "\n1999BBBBBBBBB  fehlgeschlagen  "},
      {&both.out, "\n1 of 2 units updated.\n", "\n1 von 2 Geräten aktualisiert.\n"},
  };
  for (const Expected& w : words) {
    EXPECT_THAT(*w.out, HasSubstr(german ? w.german : w.english));
    if (german) {
      // The match is case-sensitive, so "\nDetail: " does not count as the English "\ndetail: ".
      EXPECT_THAT(*w.out, Not(HasSubstr(w.english)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, CliWordsTest, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& locale) {
                           // Test names may hold only letters, digits and underscores, so
                           // "de_DE.UTF-8" cannot serve as one.
                           return std::string(locale.param[0] == 'C' ? "English" : "German");
                         });

}  // namespace
}  // namespace zelfw::testing
