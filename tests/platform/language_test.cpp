/*
 * Checks how a Windows language id picks a library, how strings are looked up in it with English
 * behind it, and how plural forms are chosen. LoadLanguageLibraries takes a folder and an id and
 * sets state for the whole process; LoadLanguageString and PluralTextId then read that state, so a
 * load has to come first. Expected texts are written out here or read directly from the built
 * libraries. Tests of missing or damaged files assemble a folder of their own instead of using the
 * build's.
 */
#include "platform/lang/language.h"
#include "platform/output/output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/formats/pe/pe_string_table.h"
#include "tests/platform/pe_image_builder.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::TemporaryDirectory;

class LanguageTest : public ::testing::Test {
 protected:
  // The loaded libraries outlive a test unless freed, and the next test would then start with this
  // one's texts.
  void TearDown() override { FreeLanguageLibraries(); }

  // A program folder holding copies of the named built libraries.
  static void CopyLibraries(const TemporaryDirectory& dir, std::initializer_list<const char*> files) {
    for (const char* f : files) fs::copy_file(fs::path(BinDir()) / f, dir / f);
  }
  // Reads the string straight from the file, past the loader and its English fallback, so it can
  // serve as an independent expected value.
  static std::string BuiltText(const char* file, uint32_t id) {
    return PeStringTable::Load(BinDir() + "/" + file)->Find(id);
  }
};

TEST_F(LanguageTest, ChoosesTheLibraryByPrimaryLanguage) {
  // Only the bits under the mask count: 0x0807 and 0x0207 both leave 0x007, German, while 0x0107
  // keeps bit 8, matches no entry and falls to English.
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0407, "De.dll"}, {0x0807, "De.dll"}, {0x041D, "Sv.dll"}, {0x081D, "Sv.dll"},
      {0x041B, "En.dll"}, {0x0411, "En.dll"}, {0x0409, "En.dll"}, {0x0809, "En.dll"},
      {0x0406, "Da.dll"}, {0x0C0A, "Es.dll"}, {0x040A, "Es.dll"}, {0x040B, "Fi.dll"},
      {0x040C, "Fr.dll"}, {0x0C0C, "Fr.dll"}, {0x0410, "It.dll"}, {0x0413, "Nl.dll"},
      {0x0813, "Nl.dll"}, {0x0414, "No.dll"}, {0x0814, "No.dll"}, {0x0416, "Pt.dll"},
      {0x0816, "Pt.dll"}, {0x0000, "En.dll"},
      // the mask is 0x1FF: bit 9 belongs to the sublanguage
      {0x0207, "De.dll"}, {0x0107, "En.dll"},
  };
  for (const auto& [lang_id, file] : cases)
    EXPECT_EQ(LanguageLibraryFileName(lang_id), file) << std::hex << lang_id;
}

// Each language of the table, with the library actually loaded from the
// build: its own text of 10300, not the English one.
TEST_F(LanguageTest, LoadsEachLanguageOfTheTable) {
  const std::pair<uint16_t, const char*> languages[] = {
      {0x09, "En.dll"}, {0x07, "De.dll"}, {0x06, "Da.dll"}, {0x0A, "Es.dll"},
      {0x0B, "Fi.dll"}, {0x0C, "Fr.dll"}, {0x10, "It.dll"}, {0x13, "Nl.dll"},
      {0x14, "No.dll"}, {0x16, "Pt.dll"}, {0x1D, "Sv.dll"},
  };
  const std::string english = BuiltText("En.dll", 10300);
  for (const auto& [primary, file] : languages) {
    SCOPED_TRACE(file);
    // 0x0400 lies above the 9-bit mask, so the low bits alone pick the library: 0x0400 | 0x07 is
    // 0x0407. Each round loads over the previous one without freeing it first.
    ASSERT_EQ(LoadLanguageLibraries(BinDir(), static_cast<uint16_t>(0x0400 | primary)),
              LanguageLoadResult::kOk);
    const std::string text = LoadLanguageString(10300);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, BuiltText(file, 10300));
    // For English the two texts are the same by definition; for the others a difference proves
    // that the fallback was not what answered.
    if (primary != 0x09) {
      EXPECT_NE(text, english);
    }
  }
}

TEST_F(LanguageTest, LanguageOutsideTheTableUsesEnglishTwice) {
  TemporaryDirectory dir;
  // En.dll alone is enough here, because it is both the user's library and the default one.
  CopyLibraries(dir, {"En.dll"});
  ASSERT_EQ(LoadLanguageLibraries(dir.path().string(), 0x0411), LanguageLoadResult::kOk);
  EXPECT_EQ(LoadLanguageString(10308), "I Agree");
}

TEST_F(LanguageTest, MissingLibrariesAreReportedAndNothingStaysLoaded) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> present;
    uint16_t lang_id;
    LanguageLoadResult expected;
  };
  // The user's library is reported ahead of the default one. With an English user En.dll is both,
  // and its absence counts as a missing user library.
  const Case cases[] = {
      // English does not stand in for a missing user library.
      {"user library missing", {"En.dll"}, 0x0407, LanguageLoadResult::kUserLibraryMissing},
      {"default library missing", {"De.dll"}, 0x0407, LanguageLoadResult::kDefaultLibraryMissing},
      {"English user, En.dll missing", {"De.dll"}, 0x0409, LanguageLoadResult::kUserLibraryMissing},
      {"nothing present", {}, 0x041D, LanguageLoadResult::kUserLibraryMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A complete set is loaded first, so the empty string at the end of the round shows that a
    // failed load also drops what was there before.
    ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x0407), LanguageLoadResult::kOk);
    TemporaryDirectory dir;
    CopyLibraries(dir, c.present);
    EXPECT_EQ(LoadLanguageLibraries(dir.path().string(), c.lang_id), c.expected);
    EXPECT_EQ(LoadLanguageString(10000), "");
  }
  EXPECT_STREQ(LanguageLoadMessage(LanguageLoadResult::kUserLibraryMissing), "Language library not present");
  EXPECT_STREQ(LanguageLoadMessage(LanguageLoadResult::kDefaultLibraryMissing),
               "Default language library not present");
  EXPECT_STREQ(LanguageLoadMessage(LanguageLoadResult::kOk), "");
}

TEST_F(LanguageTest, DamagedUserLibraryIsNotLoadable) {
  TemporaryDirectory dir;
  CopyLibraries(dir, {"En.dll"});
  // The first 100 bytes are not a usable library, and the result is the same as for an absent
  // file. En.dll is intact, so the failure can only come from Fr.dll.
  testing::WriteFileBytes(dir / "Fr.dll", testing::ReadFileBytes(fs::path(BinDir()) / "Fr.dll").substr(0, 100));
  EXPECT_EQ(LoadLanguageLibraries(dir.path().string(), 0x040C), LanguageLoadResult::kUserLibraryMissing);
}

TEST_F(LanguageTest, UserLibraryFirstThenEnglishThenEmpty) {
  TemporaryDirectory dir;
  CopyLibraries(dir, {"En.dll"});
  // 10300 empty and 10302 absent in a block the library has; 10301 its own.
  testing::WriteFileBytes(dir / "De.dll",
                          testing::BuildLanguageLibrary({{10300, ""}, {10301, "eigener Text"}}));
  ASSERT_EQ(LoadLanguageLibraries(dir.path().string(), 0x0407), LanguageLoadResult::kOk);
  // An empty string in the user's library counts as absent, so the English text is returned.
  EXPECT_EQ(LoadLanguageString(10300), "This update is intended for: ");
  EXPECT_EQ(LoadLanguageString(10301), "eigener Text");
  EXPECT_EQ(LoadLanguageString(10302), "Connected unit: ");
  // String tables are stored in blocks of 16 ids. 10300 to 10303 share block 643, while 10000 is
  // in block 625, which the German library built here lacks entirely.
  EXPECT_EQ(LoadLanguageString(10000), "Ready");
  EXPECT_EQ(LoadLanguageString(10099), "");
  // 70000 does not fit the 16-bit ids of a string table and has to give an empty string as well.
  EXPECT_EQ(LoadLanguageString(70000), "");
  FreeLanguageLibraries();
  EXPECT_EQ(LoadLanguageString(10000), "");
}

// A counted noun takes the form its language uses for the count: French
// counts 0 and 1 as singular, the other languages 1 alone.
TEST_F(LanguageTest, PluralFormFollowsTheUserLanguage) {
  constexpr uint32_t kOne = text_id::kCliUnitsSummaryOne;
  constexpr uint32_t kMany = text_id::kCliUnitsSummary;
  struct Case {
    uint16_t lang_id;
    uint64_t count;
    uint32_t expected;
  };
  // 0x0411 has no library of its own, so it follows the English rule.
  const Case cases[] = {
      {0x040C, 0, kOne}, {0x040C, 1, kOne}, {0x040C, 2, kMany},
      {0x0409, 0, kMany}, {0x0409, 1, kOne}, {0x0409, 2, kMany},
      {0x0407, 1, kOne}, {0x0407, 3, kMany}, {0x0411, 1, kOne},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LoadLanguageLibraries(BinDir(), c.lang_id), LanguageLoadResult::kOk);
    EXPECT_EQ(PluralTextId(kOne, kMany, c.count), c.expected) << std::hex << c.lang_id << " " << c.count;
  }
  ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x040C), LanguageLoadResult::kOk);
  // The first number, the count of updated units, decides the form; the total of 2 does not make
  // the noun plural.
  EXPECT_EQ(FormatText(LoadLanguageString(PluralTextId(kOne, kMany, 1)), 1u, 2u),
            "1 appareil sur 2 mis à jour.");
  EXPECT_EQ(FormatText(LoadLanguageString(PluralTextId(kOne, kMany, 2)), 2u, 2u),
            "2 appareils sur 2 mis à jour.");
}

TEST_F(LanguageTest, ReadsFromManyThreadsAtOnce) {
  ASSERT_EQ(LoadLanguageLibraries(BinDir(), 0x041D), LanguageLoadResult::kOk);
  const std::string expected = LoadLanguageString(10304);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // The threads only count mismatches, and the check waits until all of them are joined.
      // Loading is finished before the first one starts, so only reads run at the same time.
      for (int i = 0; i < 500; ++i)
        if (LoadLanguageString(10304) != expected) ++mismatches;
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace zelfw
