/*
 * Checks how the program settles on a package folder: from its argument, the option, its own
 * folder or, failing those, a question whose answer is remembered. The fixture points
 * ZELFW_SETTINGS at a file in a temporary folder, so remembered choices start empty for each test
 * and the user's own settings stay untouched. A last test covers where the sample unit's files are
 * looked for.
 */
#include "app/program_start.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/settings/settings_store.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The settings store in a folder of the test's own, for one test.
class PackageFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x0409), LanguageLoadResult::kOk);
    // Copied into a string at once, because the setenv below may invalidate the pointer that
    // getenv returned.
    const char* old = std::getenv("ZELFW_SETTINGS");
    if (old) saved_settings_ = old;
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    WriteFileBytes(dir_ / "package" / "zelFWUpd.xml", "<zelFWUpdate/>");
    WriteFileBytes(dir_ / "package" / "other.xml", "<zelFWUpdate/>");
    fs::create_directories(dir_ / "empty");
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so a variable that was unset before must
    // be unset again rather than left empty.
    if (saved_settings_) ::setenv("ZELFW_SETTINGS", saved_settings_->c_str(), 1);
    else ::unsetenv("ZELFW_SETTINGS");
    FreeLanguageLibraries();
  }

  // The question, answered from `answers` in turn; records where it started.
  AskPackageFolder Ask(std::vector<std::optional<fs::path>> answers) {
    // Each call uses up one answer, and front() on an empty list is undefined, so pass at least
    // one answer per expected question. The lambda captures this and must not outlive the test.
    return [this, answers = std::move(answers)](const fs::path& start) mutable {
      starts_.push_back(start);
      std::optional<fs::path> answer = answers.front();
      answers.erase(answers.begin());
      return answer;
    };
  }

  TemporaryDirectory dir_;
  std::optional<std::string> saved_settings_;
  std::vector<fs::path> starts_;
};

// Paths compare element by element, so "package/" and "empty/../package" only pass if the result
// has been normalised to the plain folder.
TEST_F(PackageFolderTest, ArgumentNamesThePackageFolderOrItsDocument) {
  const fs::path package = dir_ / "package";
  for (const std::string& argument :
       {package.string(), package.string() + "/", (package / "zelFWUpd.xml").string(),
        (dir_ / "empty" / ".." / "package").string()}) {
    EXPECT_EQ(PackageFolderArgument(argument), package) << argument;
  }
  // other.xml has the same content as the real document and lies beside it, so it is the file name
  // that must rule it out. The message has to quote the argument as it was given.
  for (const fs::path& not_a_package :
       {package / "other.xml", dir_ / "empty", dir_ / "missing", dir_ / "missing" / "zelFWUpd.xml"}) {
    try {
      PackageFolderArgument(not_a_package.string());
      ADD_FAILURE() << not_a_package << " was taken for a package";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Not an update package: " + not_a_package.string() +
                    ". Choose the package's zelFWUpd.xml or its folder.");
    }
  }
}

TEST_F(PackageFolderTest, ArgumentThenOptionThenProgramFolderWithoutAsking) {
  const fs::path package = dir_ / "package";
  // Stands in for the question and fails the test if it is called at all.
  const AskPackageFolder never = [](const fs::path&) -> std::optional<fs::path> {
    ADD_FAILURE() << "asked although a package was given";
    return std::nullopt;
  };
  // The request holds the argument, the --package-dir option and the program's folder, in that
  // order. Here the program folder has no package, so only the argument can give the result.
  EXPECT_EQ(ChoosePackageFolder({(package / "zelFWUpd.xml").string(), "", dir_ / "empty"}, never),
            package);
  // --package-dir is taken as it is, as before: the run tells a missing package
  EXPECT_EQ(ChoosePackageFolder({"", (dir_ / "empty").string(), package}, never), dir_ / "empty");
  EXPECT_EQ(ChoosePackageFolder({"", "", package}, never), package);
  // The settings file would appear in this place on the first write, so its absence shows that
  // nothing was stored.
  EXPECT_FALSE(fs::exists(dir_ / "registry.ini")) << "nothing asked, nothing remembered";
}

TEST_F(PackageFolderTest, AskedWithoutAPackageBesideTheProgramAndRemembered) {
  const fs::path package = dir_ / "package";
  // No argument, no option and a program folder without a package: the one combination here that
  // leads to the question.
  const PackageFolderRequest installed{"", "", dir_ / "empty"};

  // the first time the question starts nowhere in particular
  EXPECT_EQ(ChoosePackageFolder(installed, Ask({package / "zelFWUpd.xml"})), package);
  EXPECT_EQ(LastPackageFolder(), package);
  EXPECT_THAT(ReadFileBytes(dir_ / "registry.ini"), HasSubstr("LastPackageFolder="));
  // declined: no package, and the last choice stays
  EXPECT_EQ(ChoosePackageFolder(installed, Ask({std::nullopt})), std::nullopt);
  // a choice that is no package is not remembered
  EXPECT_THROW(ChoosePackageFolder(installed, Ask({package / "other.xml"})), Error);
  EXPECT_EQ(LastPackageFolder(), package);

  // One entry per question. The first starts from an empty path, the second from the folder just
  // remembered, and the third from the same folder, since declining did not clear it.
  EXPECT_EQ(starts_, (std::vector<fs::path>{fs::path(), package, package}));
}

// Three layouts: files beside the program, files under share for a program in lib, and neither,
// which gives an empty path instead of an error. The lib folder has no sample-unit of its own, so
// the share folder must be found from it.
TEST(SampleUnitFilesTest, BesideTheProgramOrInstalledUnderShare) {
  TemporaryDirectory dir;
  fs::create_directories(dir / "build" / "bin" / "sample-unit");
  fs::create_directories(dir / "usr" / "lib" / "zelfwupd");
  fs::create_directories(dir / "usr" / "share" / "zelfwupd" / "sample-unit");
  fs::create_directories(dir / "bare");

  EXPECT_EQ(SampleUnitFiles(dir / "build" / "bin"), dir / "build" / "bin" / "sample-unit");
  EXPECT_EQ(SampleUnitFiles(dir / "usr" / "lib" / "zelfwupd"),
            dir / "usr" / "share" / "zelfwupd" / "sample-unit");
  EXPECT_EQ(SampleUnitFiles(dir / "bare"), fs::path());
}

}  // namespace
}  // namespace zelfw::testing
