#include "platform/formats/ini/private_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/text.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

struct EditCase {
  const char* name;
  const char* before;
  const char* section;
  optional<string> key;
  optional<string> value;
  const char* after;
};

class PrivateProfileTest : public ::testing::Test {
 protected:
  fs::path Ini() const { return dir_ / "test.ini"; }
  string Edit(const string& before, const string& section, const optional<string>& key,
              const optional<string>& value) {
    testing::WriteFileBytes(Ini(), before);
    string error;
    EXPECT_TRUE(WritePrivateProfileStringW(section, key, value, Ini(), &error)) << error;
    return testing::ReadFileBytes(Ini());
  }

  testing::TemporaryDirectory dir_;
};

// Each case is what WritePrivateProfileStringW does to such a file.
const EditCase kEditCases[] = {
    {"KeyMatchesWithoutCase", "[Main]\r\nLanguage=en\r\n", "main", "LANGUAGE", "de",
     "[Main]\r\nLanguage=de\r\n"},
    {"ValueReplacedInPlace", "[a]\r\nk = old  \r\nz=1\r\n", "a", "k", "new",
     "[a]\r\nk = new  \r\nz=1\r\n"},
    {"SpacesAroundEqualsAndIndent", "[a]\n  Key   =  val\nx=1\n", "A", "key", "v2",
     "[a]\n  Key   =  v2\nx=1\n"},
    {"BlanksInsideHeader", "[ Net ]\r\nport=1\r\n", "net", "port", "2", "[ Net ]\r\nport=2\r\n"},
    {"KeyAddedBeforeTrailingBlankLines", "[a]\r\nx=1\r\n\r\n  \r\n[b]\r\ny=2\r\n", "a", "k", "v",
     "[a]\r\nx=1\r\nk=v\r\n\r\n  \r\n[b]\r\ny=2\r\n"},
    {"KeyAddedAfterCommentAtSectionEnd", "[a]\nx=1\n; end of a\n[b]\n", "a", "k", "v",
     "[a]\nx=1\n; end of a\nk=v\n[b]\n"},
    {"LoneCrAtEndCompletedToLineEnd", "[a]\r\nx=1\r", "a", "k", "v", "[a]\r\nx=1\r\nk=v\r\n"},
    {"KeyAddedToEmptySection", "[a]\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"},
    {"KeyAddedAfterLastLineWithoutLineEnd", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n"},
    {"KeyOfAnotherSectionNotTaken", "[a]\r\nx=1\r\n[b]\r\nk=1\r\n", "a", "k", "2",
     "[a]\r\nx=1\r\nk=2\r\n[b]\r\nk=1\r\n"},
    {"KeyBeforeAnySectionNotTaken", "k=1\r\n[a]\r\n", "a", "k", "2", "k=1\r\n[a]\r\nk=2\r\n"},
    {"SectionAppendedAtEnd", "; settings\r\n[a]\r\nx=1\r\n", "New", "k", "v",
     "; settings\r\n[a]\r\nx=1\r\n[New]\r\nk=v\r\n"},
    {"SectionAppendedAfterLastLineWithoutLineEnd", "[a]\nx=1", "b", "k", "v",
     "[a]\nx=1\n[b]\nk=v\n"},
    {"EmptyValueWritten", "[a]\r\nk=1\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
    {"FirstOfDuplicateSectionsWins", "[a]\nx=1\n[b]\n[A]\nk=3\n", "a", "k", "9",
     "[a]\nx=1\nk=9\n[b]\n[A]\nk=3\n"},
    {"FirstOfDuplicateKeysWins", "[a]\nk=1\nk=2\n", "a", "K", "9", "[a]\nk=9\nk=2\n"},
    {"CommentLookingLikeKeyKept", "; top\r\n[a]\r\n;k=1\r\nk=2\r\n", "a", "k", "5",
     "; top\r\n[a]\r\n;k=1\r\nk=5\r\n"},
    {"KeyDeletedAlone", "[a]\r\nx=1\r\nk=2\r\n; c\r\n", "a", "K", nullopt, "[a]\r\nx=1\r\n; c\r\n"},
    {"LastKeyWithoutLineEndDeleted", "[a]\nx=1\nk=2", "a", "k", nullopt, "[a]\nx=1\n"},
    {"CommentKeptWhenKeyDeleted", "[a]\n;k=1\nk=2\n", "a", "k", nullopt, "[a]\n;k=1\n"},
    {"SectionDeletedWithAllItsLines", "[a]\r\nx=1\r\n; note\r\n\r\n[b]\r\ny=2\r\n", "A", nullopt,
     nullopt, "[b]\r\ny=2\r\n"},
    {"MiddleSectionDeleted", "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n", "b", nullopt, nullopt,
     "[a]\nx=1\n[c]\nz=3\n"},
    {"LastSectionDeleted", "[a]\nx=1\n[b]\ny=2", "b", nullopt, nullopt, "[a]\nx=1\n"},
    {"SectionDeletedEvenWithValueGiven", "[a]\nx=1\n[b]\n", "a", nullopt, "ignored", "[b]\n"},
    {"OnlyFirstDuplicateSectionDeleted", "[a]\nx=1\n[A]\nx=2\n", "a", nullopt, nullopt,
     "[A]\nx=2\n"},
    {"MissingKeyDeleteChangesNothing", "[a]\r\nx=1", "a", "k", nullopt, "[a]\r\nx=1"},
    {"MissingSectionDeleteChangesNothing", "[a]\r\nx=1", "b", nullopt, nullopt, "[a]\r\nx=1"},
    {"SameValueChangesNoByte", "\xEF\xBB\xBF;c\n\n[a] junk\r\n  k =  same \t\nodd line\n", "a", "k",
     "same", "\xEF\xBB\xBF;c\n\n[a] junk\r\n  k =  same \t\nodd line\n"},
    {"Windows1252ValueEncoded", "[a]\r\n", "a", "k", "\xC3\xA9\xE2\x82\xAC",
     "[a]\r\nk=\xE9\x80\r\n"},
    {"CharactersOutside1252BecomeQuestionMarks", "[a]\r\n", "a", "k", "\xE6\x97\xA5\xE6\x9C\xAC",
     "[a]\r\nk=??\r\n"},
    {"Windows1252KeyMatchesWithoutCase",
     "[a]\r\nGr\xF6\xDF"
     "e=1\r\n",
     "a",
     "GR\xC3\x96\xC3\x9F"
     "E",
     "2",
     "[a]\r\nGr\xF6\xDF"
     "e=2\r\n"},
    {"CyrillicAndGreekFolded", "\xEF\xBB\xBF[\xD0\x9A\xCE\xA3]\nk=1\n", "\xD0\xBA\xCF\x83", "k",
     "2", "\xEF\xBB\xBF[\xD0\x9A\xCE\xA3]\nk=2\n"},
};

TEST_F(PrivateProfileTest, EditsLikeWindows) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Edit(c.before, c.section, c.key, c.value), c.after);
  }
}

std::string Utf16File(const std::string& utf8) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST_F(PrivateProfileTest, Utf16FileStaysUtf16AndHoldsAnyCharacter) {
  string after = Edit(Utf16File("[Ort]\r\nName=alt\r\n\r\n"), "ort", "name", "日本 Zürich");
  EXPECT_EQ(after, Utf16File("[Ort]\r\nName=日本 Zürich\r\n\r\n"));
  after = Edit(after, "Neu", "k", "€");
  EXPECT_EQ(after, Utf16File("[Ort]\r\nName=日本 Zürich\r\n\r\n[Neu]\r\nk=€\r\n"));
  EXPECT_EQ(GetPrivateProfileValue("ORT", "NAME", Ini()), "日本 Zürich");
}

TEST_F(PrivateProfileTest, Utf8BomFileStaysUtf8) {
  EXPECT_EQ(Edit("\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "日本"), "\xEF\xBB\xBF[a]\nk=日本\n");
  EXPECT_EQ(GetPrivateProfileValue("a", "k", Ini()), "日本");
}

TEST_F(PrivateProfileTest, MissingFileCreatedWithCrLf) {
  ASSERT_TRUE(WritePrivateProfileStringW("Main", "Key", "Value", Ini()));
  EXPECT_EQ(testing::ReadFileBytes(Ini()), "[Main]\r\nKey=Value\r\n");
}

TEST_F(PrivateProfileTest, DeletingFromMissingFileCreatesNothing) {
  EXPECT_TRUE(WritePrivateProfileStringW("Main", "Key", nullopt, Ini()));
  EXPECT_TRUE(WritePrivateProfileStringW("Main", nullopt, nullopt, Ini()));
  EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(PrivateProfileTest, ReaderFollowsTheSameRules) {
  testing::WriteFileBytes(Ini(), "k=0\n[a]\n;k=1\n  K = two words  \n[A]\nk=3\n[b]\nnothing\n");
  EXPECT_EQ(GetPrivateProfileValue("A", "k", Ini()), "two words");
  EXPECT_EQ(GetPrivateProfileValue("b", "nothing", Ini()), nullopt);
  EXPECT_EQ(GetPrivateProfileValue("c", "k", Ini()), nullopt);
  EXPECT_EQ(GetPrivateProfileValue("a", "k", dir_ / "missing.ini"), nullopt);
}

TEST_F(PrivateProfileTest, TextThatWouldNotReadBackIsRefusedAndFileKept) {
  const string before = "[a]\r\nk=1\r\n";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"a", "k", "1\r\n[evil]"}, {"a", "k\n", "1"}, {"a]", "k", "1"},          {"a", "k=x", "1"},
      {"a", " ;k", "1"},         {"a", "[k", "1"},  {"a\r", nullptr, nullptr},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.section);
    testing::WriteFileBytes(Ini(), before);
    string error;
    optional<string> key = r.key ? optional<string>(r.key) : nullopt;
    optional<string> value = r.value ? optional<string>(r.value) : nullopt;
    EXPECT_FALSE(WritePrivateProfileStringW(r.section, key, value, Ini(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testing::ReadFileBytes(Ini()), before);
  }
  EXPECT_FALSE(WritePrivateProfileStringW("a", "k", string("x\0y", 3), Ini()));
}

TEST_F(PrivateProfileTest, UnreadableOrUnwritableFileReportsFailure) {
  string error;
  EXPECT_FALSE(WritePrivateProfileStringW("a", "k", "v", dir_ / "no" / "such.ini", &error));
  EXPECT_NE(error.find("cannot write INI file"), string::npos) << error;
  fs::create_directory(dir_ / "folder.ini");
  EXPECT_FALSE(WritePrivateProfileStringW("a", "k", "v", dir_ / "folder.ini", &error));
  EXPECT_NE(error.find("cannot read INI file"), string::npos) << error;
  // nothing left behind beside the files
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(PrivateProfileTest, ReplacedFileKeepsModeAndSymbolicLink) {
  testing::WriteFileBytes(dir_ / "real.ini", "[a]\nk=1\n");
  ::chmod((dir_ / "real.ini").c_str(), 0640);
  fs::create_symlink("real.ini", Ini());
  ASSERT_TRUE(WritePrivateProfileStringW("a", "k", "2", Ini()));
  EXPECT_TRUE(fs::is_symlink(Ini()));
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "real.ini"), "[a]\nk=2\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "real.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace zelfw
