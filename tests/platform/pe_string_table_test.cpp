#include "platform/formats/pe/pe_string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/platform/pe_image_builder.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

using testing::BinDir;
using testing::BuildLanguageLibrary;
using testing::BuildPeImage;
using testing::EncodeStringBlock;
using testing::PeImageOptions;
using testing::ReadFileBytes;

std::string EnglishLibraryBytes() { return ReadFileBytes(std::filesystem::path(BinDir()) / "En.dll"); }

// Ids around block edges and a few outside any block of En.dll.
const std::vector<uint32_t> kProbeIds = {0,     15,    16,    9999,  10000, 10014, 10015, 10100,
                                         10111, 10112, 10124, 10129, 10237, 10239, 10240, 10300,
                                         10308, 10309, 65535, 65536};

TEST(PeStringTableTest, ReadsTextsOfTheBuiltEnglishLibrary) {
  const auto table = PeStringTable::Load(BinDir() + "/En.dll");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find(10000), "Ready");
  EXPECT_EQ(table->Find(10300), "This update is intended for: ");
  EXPECT_EQ(table->Find(10122), "Free space on \\HDD: %llu bytes");
  // 16k + 15 and 16k: last and first entries of adjacent blocks.
  EXPECT_EQ(table->Find(10111), "An update item failed unexpectedly (system error %u).");
  EXPECT_EQ(table->Find(10112), "All update items processed.");
  EXPECT_EQ(table->Find(10239), "Reading NAND block %u of %u");
  EXPECT_EQ(table->Find(10240), "Scanning NAND block %u of %u");
  // Not in the library: in a present block, in an absent block, beyond 16 bits.
  EXPECT_EQ(table->Find(10015), "");
  EXPECT_EQ(table->Find(10099), "");
  EXPECT_EQ(table->Find(0), "");
  EXPECT_EQ(table->Find(10000 + 0x10000), "");
}

TEST(PeStringTableTest, ReadsNonAsciiTextsAsUtf8) {
  const auto table = PeStringTable::Load(BinDir() + "/De.dll");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find(10303), "Bitte schließen Sie das Gerät an");
  EXPECT_EQ(table->FindUtf16(10303), u"Bitte schließen Sie das Gerät an");
}

TEST(PeStringTableTest, ReadsCraftedImagesOfBothHeaderKinds) {
  const std::map<uint32_t, std::string> texts = {
      {32, "first of block 3"}, {47, "last of block 3"}, {48, "first of block 4"},
      {49, ""},                 {50, "G\xC3\xA4rt \xF0\x9F\x98\x80"}};
  for (bool pe32 : {false, true}) {
    SCOPED_TRACE(pe32 ? "PE32" : "PE32+");
    PeImageOptions options;
    options.pe32 = pe32;
    const auto table = PeStringTable::FromBytes(BuildLanguageLibrary(texts, options));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Find(32), "first of block 3");
    EXPECT_EQ(table->Find(47), "last of block 3");
    EXPECT_EQ(table->Find(48), "first of block 4");
    EXPECT_EQ(table->Find(49), "");  // empty entry counts as absent
    EXPECT_EQ(table->Find(50), "G\xC3\xA4rt \xF0\x9F\x98\x80");  // surrogate pair
    EXPECT_EQ(table->Find(33), "");
    EXPECT_EQ(table->Find(64), "");
  }
}

TEST(PeStringTableTest, TakesTheFirstLanguageOfABlock) {
  std::array<std::u16string, 16> first{}, second{};
  first[1] = u"first";
  second[1] = u"second";
  PeImageOptions options;
  options.second_language[1] = EncodeStringBlock(second);
  const auto table = PeStringTable::FromBytes(BuildPeImage({{1, EncodeStringBlock(first)}}, options));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find(1), "first");
}

TEST(PeStringTableTest, StopsAtTheEndOfAShortBlock) {
  // A block whose data ends after entry 1, and one whose entry 2 claims
  // more code units than the block holds.
  std::string short_block = EncodeStringBlock({u"", u"ab"});
  short_block.resize(2 + 2 + 4);
  std::string overlong = EncodeStringBlock({u"", u"", u"abc"});
  overlong.resize(2 + 2 + 2 + 4);
  const auto table = PeStringTable::FromBytes(BuildPeImage({{1, short_block}, {2, overlong}}));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find(1), "ab");
  EXPECT_EQ(table->Find(2), "");
  EXPECT_EQ(table->Find(15), "");
  EXPECT_EQ(table->Find(18), "");
}

TEST(PeStringTableTest, RefusesWhatIsNotAModule) {
  const std::string good = EnglishLibraryBytes();
  ASSERT_GE(good.size(), 0x200u) << "En.dll was not built beside the tests";
  std::string far_header = good;
  testing::PutU32(far_header, 0x3C, 0xFFFFFFF0u);
  std::string many_sections = good;
  const uint32_t pe = static_cast<uint8_t>(good[0x3C]) | (uint32_t{static_cast<uint8_t>(good[0x3D])} << 8);
  testing::PutU16(many_sections, pe + 6, 0xFFFF);
  std::string bad_magic = good;
  testing::PutU16(bad_magic, pe + 24, 0x107);
  std::string bad_signature = good;
  bad_signature[pe + 1] = 'X';
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"text", "not a library"},
      {"dos header only", good.substr(0, 64)},
      {"wrong PE signature", bad_signature},
      {"PE header beyond the end", far_header},
      {"section table beyond the end", many_sections},
      {"unknown optional header", bad_magic},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(PeStringTable::FromBytes(bytes)) << name;

  testing::TemporaryDirectory dir;
  EXPECT_FALSE(PeStringTable::Load((dir / "missing.dll").string()));
  EXPECT_FALSE(PeStringTable::Load(dir.path().string()));
}

TEST(PeStringTableTest, AModuleWithoutResourcesHasNoTexts) {
  std::string image = BuildLanguageLibrary({{1, "one"}});
  testing::PutU32(image, 0x58 + 112 + 16, 0);  // resource directory RVA
  testing::PutU32(image, 0x58 + 112 + 20, 0);
  const auto table = PeStringTable::FromBytes(image);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find(1), "");
}

// A data entry pointing into a section whose bytes lie beyond the end of
// the file (found by fuzzing): no text, and no read outside the file.
TEST(PeStringTableTest, DataInASectionBeyondTheFileIsAbsent) {
  std::string image = BuildLanguageLibrary({{1, "one"}});
  const size_t second_section = 0x58 + 240 + 40;
  testing::PutU16(image, 0x46, 2);
  testing::PutU32(image, second_section + 12, 0x8000);    // virtual address
  testing::PutU32(image, second_section + 16, 0x10);      // raw size
  testing::PutU32(image, second_section + 20, 0x10000);   // raw offset beyond the end
  const size_t data_entry = 0x200 + 24 + 24 + 24;
  for (uint32_t size : {0u, 4u}) {
    testing::PutU32(image, data_entry, 0x8000);
    testing::PutU32(image, data_entry + 4, size);
    const auto table = PeStringTable::FromBytes(image);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->Find(1), "") << size;
  }
}

// Cutting the file anywhere must never read past the cut, and a text that
// is still found must be the whole original one.
TEST(PeStringTableTest, TruncatedLibraryYieldsOriginalOrEmptyTexts) {
  const std::string good = EnglishLibraryBytes();
  const auto full = PeStringTable::FromBytes(good);
  ASSERT_TRUE(full);
  size_t loadable = 0;
  for (size_t length = 0; length <= good.size(); ++length) {
    const auto table = PeStringTable::FromBytes(good.substr(0, length));
    if (!table) continue;
    ++loadable;
    for (uint32_t id : kProbeIds) {
      const std::string text = table->Find(id);
      if (!text.empty()) {
        ASSERT_EQ(text, full->Find(id)) << "id " << id << " at length " << length;
      }
    }
  }
  EXPECT_GT(loadable, 0u);
  EXPECT_EQ(PeStringTable::FromBytes(good)->Find(10308), "I Agree");
}

// Every 32-bit field overwritten with hostile values: offsets past the end,
// flags flipped, pointers back to the directory itself.
TEST(PeStringTableTest, CorruptedFieldsNeverLeaveTheFile) {
  const std::string good = EnglishLibraryBytes();
  const uint32_t hostile[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x80000018u,
                              0,           0x1000,      static_cast<uint32_t>(good.size())};
  for (size_t at = 0; at + 4 <= good.size(); at += 2) {
    for (uint32_t value : hostile) {
      std::string bytes = good;
      testing::PutU32(bytes, at, value);
      const auto table = PeStringTable::FromBytes(std::move(bytes));
      if (!table) continue;
      for (uint32_t id : kProbeIds) (void)table->Find(id);
    }
  }
}

}  // namespace
}  // namespace zelfw
