/*
 * Pins down byte for byte how INI files are edited, read and refused. Most tests are tables of
 * EditCase rows: the fixture writes a row's starting bytes to one temporary file, makes a single
 * write through WritePrivateProfileStringW and compares the whole file with the expected bytes.
 * The others call the writer, the reader or the in-memory editor directly, for results such a pair
 * cannot show, such as error texts, a file that must not appear, or kept permissions.
 */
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
using namespace std::string_literals;

// A UTF-16 LE file with its byte-order mark, from UTF-8 text.
string Utf16File(const string& utf8) {
  // U+FEFF with its low byte first. Utf16File("") is thus a file of these two bytes alone, which
  // several rows use as input.
  string bytes = "\xFF\xFE";
  // A character above U+FFFF comes as two surrogate units, each stored low byte first: U+1F600 is
  // D83D DE00 and becomes 3D D8 00 DE.
  for (char16_t u : Utf8ToUtf16(utf8)) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

struct EditCase {
  const char* name;
  string before;
  string section;
  // nullopt deletes the whole section, whatever value holds.
  optional<string> key;
  // nullopt deletes the key; an empty string is a real value and leaves k= in the file.
  optional<string> value;
  string after;
};

// GoogleTest makes a new fixture object for each test, so tests do not see each other's files; the
// rows of one table share the directory and overwrite the same file.
class PrivateProfileTest : public ::testing::Test {
 protected:
  fs::path Ini() const { return dir_ / "test.ini"; }
  string Edit(const string& before, const string& section, const optional<string>& key,
              const optional<string>& value) {
    testing::WriteFileBytes(Ini(), before);
    string error;
    // Edit returns a value, so a fatal ASSERT cannot be used here; after a failed write the file
    // is still compared. Edits that change nothing must succeed too.
    EXPECT_TRUE(WritePrivateProfileStringW(section, key, value, Ini(), &error)) << error;
    return testing::ReadFileBytes(Ini());
  }
  void ExpectEdits(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Edit(c.before, c.section, c.key, c.value), c.after);
    }
  }

  testing::TemporaryDirectory dir_;
};

// Each case is the bytes WritePrivateProfileStringW leaves in such a file.

TEST_F(PrivateProfileTest, FindsSectionsAndKeysLikeWindows) {
  // The first matching section is final: with k only under the second of two [a] sections, the
  // write adds k to the first. A match replaces just the value's characters, so indent, the blanks
  // around = and trailing blanks stay. Case is folded beyond ASCII: the UTF-8 bytes C3 96 in the
  // key match the 1252 byte F6 in the file.
  ExpectEdits({
      {"KeyMatchesWithoutCase", "[Main]\r\nLanguage=en\r\n", "main", "LANGUAGE", "de",
       "[Main]\r\nLanguage=de\r\n"},
      {"ValueReplacedInPlace", "[a]\r\nk = old  \r\nz=1\r\n", "a", "k", "new",
       "[a]\r\nk = new  \r\nz=1\r\n"},
      {"SpacesAroundEqualsAndIndent", "[a]\n  Key   =  val\nx=1\n", "A", "key", "v2",
       "[a]\n  Key   =  v2\nx=1\n"},
      {"BlanksInsideHeader", "[ Net ]\r\nport=1\r\n", "net", "port", "2", "[ Net ]\r\nport=2\r\n"},
      {"KeyOfAnotherSectionNotTaken", "[a]\r\nx=1\r\n[b]\r\nk=1\r\n", "a", "k", "2",
       "[a]\r\nx=1\r\nk=2\r\n[b]\r\nk=1\r\n"},
      {"KeyBeforeAnySectionNotTaken", "k=1\r\n[a]\r\n", "a", "k", "2", "k=1\r\n[a]\r\nk=2\r\n"},
      {"FirstOfDuplicateSectionsWins", "[a]\r\nx=1\r\n[b]\r\n[A]\r\nk=3\r\n", "a", "k", "9",
       "[a]\r\nx=1\r\nk=9\r\n[b]\r\n[A]\r\nk=3\r\n"},
      {"FirstOfDuplicateKeysWins", "[a]\nk=1\nk=2\n", "a", "K", "9", "[a]\nk=9\nk=2\n"},
      {"CommentLookingLikeKeyKept", "; top\r\n[a]\r\n;k=1\r\nk=2\r\n", "a", "k", "5",
       "; top\r\n[a]\r\n;k=1\r\nk=5\r\n"},
      {"SameValueChangesNoByte", ";c\n\n[a] junk\r\n  k =  same \t\nodd line\n", "a", "k", "same",
       ";c\n\n[a] junk\r\n  k =  same \t\nodd line\n"},
      {"EmptyValueWritten", "[a]\r\nk=1\r\n", "a", "k", "", "[a]\r\nk=\r\n"},
      {"Windows1252KeyMatchesWithoutCase", "[a]\r\nGr\xF6\xDF" "e=1\r\n", "a",
       "GR\xC3\x96\xC3\x9F" "E", "2", "[a]\r\nGr\xF6\xDF" "e=2\r\n"},
      {"CyrillicAndGreekFolded", Utf16File("[КΣ]\nk=1\n"), "кσ", "k", "2",
       Utf16File("[КΣ]\nk=2\n")},
  });
}

// A new key goes below the section's last line that is not blank, so blank lines before the next
// header stay under it; a line of spaces counts as blank, a comment does not. Names are trimmed
// before the search, otherwise "  sec " would add a second section beside [sec].
TEST_F(PrivateProfileTest, AddsLinesLikeWindows) {
  ExpectEdits({
      {"KeyAddedBeforeTrailingBlankLines", "[a]\r\nx=1\r\n\r\n  \r\n[b]\r\ny=2\r\n", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n\r\n  \r\n[b]\r\ny=2\r\n"},
      {"KeyAddedAfterCommentAtSectionEnd", "[a]\r\nx=1\r\n; end of a\r\n[b]\r\n", "a", "k", "v",
       "[a]\r\nx=1\r\n; end of a\r\nk=v\r\n[b]\r\n"},
      {"KeyAddedToEmptySection", "[a]\r\n[b]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n[b]\r\n"},
      {"SectionAppendedAtEnd", "; settings\r\n[a]\r\nx=1\r\n", "New", "k", "v",
       "; settings\r\n[a]\r\nx=1\r\n[New]\r\nk=v\r\n"},
      {"EmptyFileGetsSection", "", "Main", "Key", "Value", "[Main]\r\nKey=Value\r\n"},
      // names are written trimmed, the value as given
      {"PaddedNamesTrimmed", "", "   sec   ", "  key  ", " value ", "[sec]\r\nkey= value \r\n"},
      {"TabsAroundNamesTrimmed", "[a]\r\n", "\ta\t", "\tkey ", "v", "[a]\r\nkey=v\r\n"},
      {"PaddedNamesFindExistingKey", "[sec]\r\nkey=1\r\n", "  sec ", " key ", " 2 ",
       "[sec]\r\nkey= 2 \r\n"},
  });
}

// A lone CR ends a line as CR LF and LF do; lines we write end in CR LF.
TEST_F(PrivateProfileTest, LineEndsLikeWindows) {
  // Line ends already in the file are kept, even when mixed. A last line without one gets CR LF
  // when its value changes or a line is added after it, but stays bare when the value is the same.
  // LF followed by CR makes an empty line, so "[a]\n\rk=1" still has k in section a.
  ExpectEdits({
      {"CrOnlyValueReplacedInItsSection", "[A]\rx=1\r[B]\ry=1\r", "A", "x", "2",
       "[A]\rx=2\r[B]\ry=1\r"},
      {"CrOnlyKeyAddedToItsSection", "[A]\rx=1\r[B]\ry=1\r", "A", "z", "3",
       "[A]\rx=1\rz=3\r\n[B]\ry=1\r"},
      {"CrOnlyFinalCrMissingValueReplaced", "[A]\rx=1\r[B]\ry=1", "B", "y", "2",
       "[A]\rx=1\r[B]\ry=2\r\n"},
      {"CrOnlyFinalCrMissingKeyAdded", "[A]\rx=1\r[B]\ry=1", "B", "z", "3",
       "[A]\rx=1\r[B]\ry=1\r\nz=3\r\n"},
      {"CrOnlyKeyDeleted", "[A]\rx=1\ry=1\r[B]\r", "a", "x", nullopt, "[A]\ry=1\r[B]\r"},
      {"MixedLineEndsValueReplaced", "[a]\rx=1\n[b]\r\ny=1\rz=1\n", "b", "z", "2",
       "[a]\rx=1\n[b]\r\ny=1\rz=2\n"},
      {"MixedLineEndsKeyAdded", "[a]\rx=1\n[b]\r\ny=1\r", "a", "k", "v",
       "[a]\rx=1\nk=v\r\n[b]\r\ny=1\r"},
      {"MixedLineEndsSectionDeleted", "[a]\rx=1\n\r\n[b]\r\ny=1\r", "a", nullopt, nullopt,
       "[b]\r\ny=1\r"},
      {"LfThenCrIsTwoLineEnds", "[a]\n\rk=1\n\r", "a", "k", "2", "[a]\n\rk=2\n\r"},
      {"LfFileGetsCrLfKey", "[a]\nx=1\n", "a", "k", "v", "[a]\nx=1\nk=v\r\n"},
      {"LfFileGetsCrLfSection", "[a]\nx=1\n", "b", "k", "v", "[a]\nx=1\n[b]\r\nk=v\r\n"},
      {"LastLineValueReplacedGetsCrLf", "[a]\r\nk=1", "a", "k", "2", "[a]\r\nk=2\r\n"},
      {"LastLfLineValueReplacedGetsCrLf", "[a]\nk=1", "a", "k", "2", "[a]\nk=2\r\n"},
      {"LastLineBlanksKeptBeforeCrLf", "[a]\r\nk=1  ", "a", "k", "2", "[a]\r\nk=2  \r\n"},
      {"LastLineSameValueChangesNoByte", "[a]\r\nk=1", "a", "k", "1", "[a]\r\nk=1"},
      {"KeyAddedAfterLastLineWithoutLineEnd", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\r\nk=v\r\n"},
      {"SectionAppendedAfterLastLineWithoutLineEnd", "[a]\nx=1", "b", "k", "v",
       "[a]\nx=1\r\n[b]\r\nk=v\r\n"},
      {"HeaderWithoutLineEndGetsKey", "[a]", "a", "k", "v", "[a]\r\nk=v\r\n"},
      {"LoneCrAtEndIsALineEnd", "[a]\r\nx=1\r", "a", "k", "v", "[a]\r\nx=1\rk=v\r\n"},
  });
}

// Only the UTF-16 LE mark makes a file Unicode; any other file is 8-bit
// text, a mark included in its first line.
TEST_F(PrivateProfileTest, ByteOrderMarksLikeWindows) {
  ExpectEdits({
      {"Utf8MarkHidesSectionOnLine1", "\xEF\xBB\xBF[a]\r\nk=1\r\n", "a", "k", "2",
       "\xEF\xBB\xBF[a]\r\nk=1\r\n[a]\r\nk=2\r\n"},
      {"Utf8MarkSectionOnLine2", "\xEF\xBB\xBF; c\r\n[a]\r\nk=1\r\n", "a", "k", "2",
       "\xEF\xBB\xBF; c\r\n[a]\r\nk=2\r\n"},
      {"Utf8MarkFileGets1252Text", "\xEF\xBB\xBF\r\n[a]\r\n", "a", "k", "Zürich €",
       "\xEF\xBB\xBF\r\n[a]\r\nk=Z\xFCrich \x80\r\n"},
      {"Utf8MarkOnlyFile", "\xEF\xBB\xBF", "a", "k", "v", "\xEF\xBB\xBF\r\n[a]\r\nk=v\r\n"},
      {"Utf8MarkFileSameValueChangesNoByte", "\xEF\xBB\xBF;c\n[a]\nk=\xE9\n", "a", "k", "é",
       "\xEF\xBB\xBF;c\n[a]\nk=\xE9\n"},
      {"Utf16BeMarkFileIs8Bit", "\xFE\xFF\0[\0a\0]\0\r\0\n"s, "a", "k", "v",
       "\xFE\xFF\0[\0a\0]\0\r\0\n[a]\r\nk=v\r\n"s},
      {"Utf16BeMarkFileLastLineWithoutLineEnd", "\xFE\xFF\0[\0a\0]"s, "a", "k", "v",
       "\xFE\xFF\0[\0a\0]\r\n[a]\r\nk=v\r\n"s},
      {"Utf16MarkOnlyFileGetsLineEndFirst", Utf16File(""), "a", "k", "v",
       Utf16File("\r\n[a]\r\nk=v\r\n")},
      {"Utf16MarkOnlyFileSectionDeleted", Utf16File(""), "a", nullopt, nullopt, Utf16File("")},
      {"Utf16MarkOnlyFileKeyDeleted", Utf16File(""), "a", "k", nullopt, Utf16File("")},
      {"Utf16SectionOnLine1Found", Utf16File("[a]\r\nk=1\r\n"), "a", "k", "2",
       Utf16File("[a]\r\nk=2\r\n")},
      {"Utf16PaddedNamesTrimmed", Utf16File(""), "   sec   ", "  key  ", " value ",
       Utf16File("\r\n[sec]\r\nkey= value \r\n")},
      {"Utf16CrOnly", Utf16File("[A]\rx=1\r[B]\ry=1\r"), "A", "x", "2",
       Utf16File("[A]\rx=2\r[B]\ry=1\r")},
      {"Utf16LfFileGetsCrLf", Utf16File("[a]\nk=1\n"), "a", "n", "v",
       Utf16File("[a]\nk=1\nn=v\r\n")},
      {"Utf16LastLineGetsCrLf", Utf16File("[a]\r\nk=1"), "a", "k", "2",
       Utf16File("[a]\r\nk=2\r\n")},
      {"Utf16HoldsAnyCharacter", Utf16File("[Ort]\r\nName=alt\r\n"), "ort", "name", "Ω 日本 😀",
       Utf16File("[Ort]\r\nName=Ω 日本 😀\r\n")},
  });
}

// An 8-bit file holds Windows' best fit of a character 1252 lacks, or '?'.
TEST_F(PrivateProfileTest, CharactersOutside1252LikeWindows) {
  // Names are converted before the search, so a name finds what an earlier write stored: Ωmega is
  // written as Omega, and the next write to Ωmega changes that entry instead of adding a section.
  // Trimming comes after the conversion: U+3000 becomes a blank and is then dropped, so the first
  // [a] matches.
  ExpectEdits({
      {"Windows1252ValueEncoded", "[a]\r\n", "a", "k", "é€", "[a]\r\nk=\xE9\x80\r\n"},
      {"BestFitValue", "[a]\r\n", "a", "k", "Ω ł Ā ∞ ｘ", "[a]\r\nk=O l A 8 x\r\n"},
      {"NoBestFitBecomesQuestionMark", "[a]\r\n", "a", "k", "日本", "[a]\r\nk=??\r\n"},
      {"BestFitNamesWritten", "", "Ωmega", "Łódź", "1", "[Omega]\r\nL\xF3" "dz=1\r\n"},
      {"BestFitNamesFindWhatTheyWrote", "[Omega]\r\nL\xF3" "dz=1\r\n", "Ωmega", "łódź", "2",
       "[Omega]\r\nL\xF3" "dz=2\r\n"},
      {"QuestionMarkNamesFindWhatTheyWrote", "[??]\r\nk=1\r\n", "日本", "k", "2",
       "[??]\r\nk=2\r\n"},
      {"BestFitBlankTrimmedFromName", "[a]\r\n", "a\u3000", "k", "v", "[a]\r\nk=v\r\n"},
  });
}

// A section ends at the next header, so its comments and blank lines go with it. Deleting an
// unfinished last line leaves the line end before it: "x=1\nk=2" becomes "x=1\n". Deleting what is
// absent succeeds and does not complete a bare last line.
TEST_F(PrivateProfileTest, DeletesLikeWindows) {
  ExpectEdits({
      {"KeyDeletedAlone", "[a]\r\nx=1\r\nk=2\r\n; c\r\n", "a", "K", nullopt,
       "[a]\r\nx=1\r\n; c\r\n"},
      {"LastKeyWithoutLineEndDeleted", "[a]\nx=1\nk=2", "a", "k", nullopt, "[a]\nx=1\n"},
      {"CommentKeptWhenKeyDeleted", "[a]\n;k=1\nk=2\n", "a", "k", nullopt, "[a]\n;k=1\n"},
      {"SectionDeletedWithAllItsLines", "[a]\r\nx=1\r\n; note\r\n\r\n[b]\r\ny=2\r\n", "A",
       nullopt, nullopt, "[b]\r\ny=2\r\n"},
      {"MiddleSectionDeleted", "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n", "b", nullopt, nullopt,
       "[a]\nx=1\n[c]\nz=3\n"},
      {"LastSectionDeleted", "[a]\nx=1\n[b]\ny=2", "b", nullopt, nullopt, "[a]\nx=1\n"},
      {"SectionDeletedEvenWithValueGiven", "[a]\nx=1\n[b]\n", "a", nullopt, "ignored", "[b]\n"},
      {"OnlyFirstDuplicateSectionDeleted", "[a]\nx=1\n[A]\nx=2\n", "a", nullopt, nullopt,
       "[A]\nx=2\n"},
      {"PaddedNamesDeleteKey", "[a]\r\nk=1\r\n", " a ", " k ", nullopt, "[a]\r\n"},
      {"MissingKeyDeleteChangesNothing", "[a]\r\nx=1", "a", "k", nullopt, "[a]\r\nx=1"},
      {"MissingSectionDeleteChangesNothing", "[a]\r\nx=1", "b", nullopt, nullopt, "[a]\r\nx=1"},
  });
}

// Calls the writer directly because Edit would create the file first. A missing file is treated
// like an empty one, and no byte-order mark is added.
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
  // Holds three decoys: a k before any section, one in a comment and one in a second [A]. The
  // value of the indented K line comes back without its outer blanks.
  testing::WriteFileBytes(Ini(), "k=0\n[a]\n;k=1\n  K = two words  \n[A]\nk=3\n[b]\nnothing\n");
  EXPECT_EQ(GetPrivateProfileValue("A", "k", Ini()), "two words");
  EXPECT_EQ(GetPrivateProfileValue("b", "nothing", Ini()), nullopt);
  EXPECT_EQ(GetPrivateProfileValue("c", "k", Ini()), nullopt);
  EXPECT_EQ(GetPrivateProfileValue("a", "k", dir_ / "missing.ini"), nullopt);
}

// Each text would change meaning once written: a line end in a value could start a new section,
// ']' would close the header early, "k=x" with value 1 would read back as k with "x=1", and a key
// that starts with ';' or '[' after trimming would be a comment or a header.
TEST_F(PrivateProfileTest, TextThatWouldNotReadBackIsRefusedAndFileKept) {
  const string before = "[a]\r\nk=1\r\n";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } refused[] = {
      {"a", "k", "1\r\n[evil]"}, {"a", "k\n", "1"}, {"a]", "k", "1"},          {"a", "k=x", "1"},
      {"a", " ;k", "1"},         {"a", "[k", "1"},  {"a\r", nullptr, nullptr},
      // the 8-bit file would hold ']', ';' or '=' for these (their best fit)
      {"a］", "k", "1"},         {"a", "；k", "1"}, {"a", "\u037Ek", "1"},      {"a", "k＝x", "1"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.section);
    testing::WriteFileBytes(Ini(), before);
    string error;
    // The null pointers of the "a\r" row become a section delete, so names are checked for deletes
    // as well as for writes.
    optional<string> key = r.key ? optional<string>(r.key) : nullopt;
    optional<string> value = r.value ? optional<string>(r.value) : nullopt;
    EXPECT_FALSE(WritePrivateProfileStringW(r.section, key, value, Ini(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testing::ReadFileBytes(Ini()), before);
  }
  // Kept out of the table because a const char* value would end at the zero byte.
  EXPECT_FALSE(WritePrivateProfileStringW("a", "k", string("x\0y", 3), Ini()));
  // a UTF-16 file holds them as they are
  EXPECT_EQ(Edit(Utf16File("[a]\r\n"), "a］", "；k", "1"),
            Utf16File("[a]\r\n[a］]\r\n；k=1\r\n"));
}

// The in-memory entry is the file entry without the file: it says whether
// the bytes changed, and a refusal leaves them as they were.
TEST(PrivateProfileBytesTest, EditsAndReadsBytesInMemory) {
  string bytes = "[a]\rk=1\r";
  // Blanks around the new value are ignored when comparing but kept when writing: " 1 " over 1
  // changes nothing, while " 2 " over 1 gives "key= 2 ".
  EXPECT_EQ(EditPrivateProfileBytes(bytes, "A", "K", " 1 "), ProfileEdit::kUnchanged);
  EXPECT_EQ(EditPrivateProfileBytes(bytes, "a", "n", "Ω"), ProfileEdit::kChanged);
  EXPECT_EQ(bytes, "[a]\rk=1\rn=O\r\n");
  string error;
  EXPECT_EQ(EditPrivateProfileBytes(bytes, "a]", "k", "2", &error), ProfileEdit::kRefused);
  EXPECT_EQ(error, "']' in INI section name");
  EXPECT_EQ(bytes, "[a]\rk=1\rn=O\r\n");
  EXPECT_EQ(PrivateProfileValueIn(bytes, "a", "n"), "O");
  EXPECT_EQ(PrivateProfileValueIn(bytes, "a", "Ω"), nullopt);
  EXPECT_EQ(PrivateProfileValueIn(Utf16File("[a]\rk= Ω \r"), "A", "k"), "Ω");
}

TEST_F(PrivateProfileTest, UnreadableOrUnwritableFileReportsFailure) {
  string error;
  // The directory "no" does not exist, so the INI file counts as missing and the failure comes
  // only at the write.
  EXPECT_FALSE(WritePrivateProfileStringW("a", "k", "v", dir_ / "no" / "such.ini", &error));
  EXPECT_NE(error.find("cannot write INI file"), string::npos) << error;
  // A directory at the path does exist but cannot be read as a file, so this fails one step
  // earlier than the case above.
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
  // A rename onto the link's own path would turn it into a plain file and leave real.ini with the
  // old value.
  EXPECT_TRUE(fs::is_symlink(Ini()));
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "real.ini"), "[a]\nk=2\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "real.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace zelfw
