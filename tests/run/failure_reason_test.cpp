// The reason table: what failed, as the worker hands it over, to the plain
// reason the front ends show and the engine's text below it.
#include "run/failure_reason.h"

#include <gtest/gtest.h>

#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "run/outcome_report.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

// The loaded language is state shared by the whole suite, as the expected texts come from
// LoadLanguageString. A test that loads another language must load 0x0409 again before it ends, or
// later tests compare with the wrong texts.
class FailureReasonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), 0x0409), LanguageLoadResult::kOk);
  }
  static void TearDownTestSuite() { FreeLanguageLibraries(); }
};

UpdateOutcome Failed(const std::string& text, FailureKind kind = FailureKind::kUntold) {
  UpdateOutcome outcome;
  outcome.failure_text = text;
  outcome.failure_kind = kind;
  return outcome;
}

constexpr const char* kLanguages[] = {"en", "de", "fr", "es", "it", "nl", "pt", "da", "no", "sv", "fi"};
constexpr uint16_t kLangIds[] = {0x0409, 0x0407, 0x040C, 0x0C0A, 0x0410, 0x0413,
                                 0x0816, 0x0406, 0x0414, 0x041D, 0x040B};

// A null detail stands for the failure text unchanged.
struct ReasonCase {
  const char* failure_text;
  const char* kind;
  uint32_t text_id;
  const char* detail;  // the engine's text as the page shows it
};

// A failure known only by its text: the unit's own error code decides.
TEST_F(FailureReasonTest, TheUnitsOwnAnswerDecidesAFailureNotToldByTheProgram) {
  const ReasonCase cases[] = {
      {"Fail call remote function zelFWSysUpdate Error=17", "image-damaged",
       text_id::kReasonImageDamaged, "Fail call remote function zelFWSysUpdate Error=0x17"},
      {"Fail call remote function zelFWSysUpdate Error=7e", "handler-missing",
       text_id::kReasonHandlerMissing, "Fail call remote function zelFWSysUpdate Error=0x7e"},
      {"Fail call remote function zelFWSysNandWrite Error=7f", "handler-missing",
       text_id::kReasonHandlerMissing, "Fail call remote function zelFWSysNandWrite Error=0x7f"},
      {"Coundn't copy main module (Fail when write to file: 0x70)", "unit-full",
       text_id::kReasonUnitFull, "Coundn't copy main module (Fail when write to file: 0x70)"},
      {"Couldn't copy file to unit (5)", "unit-write", text_id::kReasonUnitWriteFailed,
       "Couldn't copy file to unit (0x5)"},
      {"Something nobody expected", "unknown", text_id::kReasonUnknown, "Something nobody expected"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.failure_text);
    const std::optional<FailureReason> reason = ExplainOutcome(Failed(c.failure_text));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->kind, c.kind);
    EXPECT_EQ(reason->text, LoadLanguageString(c.text_id));
    EXPECT_EQ(reason->detail, c.detail);
  }
}

// The kind told where the failure was raised decides, whatever its text
// says (a PC write that failed with the unit's "disk full" code is the PC's).
TEST_F(FailureReasonTest, TheKindToldWhereTheFailureWasRaisedDecides) {
  const UpdateOutcome pc_write = Failed(
      "Fail when write to file: 0x70\nCouldn't write /tmp/FW1A2B.tmp on this computer: No space left on device",
      FailureKind::kPcFile);
  EXPECT_EQ(ExplainOutcome(pc_write)->kind, "pc-file");
  EXPECT_EQ(ExplainOutcome(pc_write)->text, LoadLanguageString(text_id::kReasonPcFile));
  const UpdateOutcome locked =
      Failed(FormatText(LoadLanguageString(text_id::kUnitBusy), std::string("2731A"), 4242u),
             FailureKind::kUnitLocked);
  const FailureReason reason = *ExplainOutcome(locked);
  EXPECT_EQ(reason.kind, "unit-locked");
  EXPECT_EQ(reason.text, LoadLanguageString(text_id::kReasonUnitLocked));
  // the other program's process is in the engine's text below the reason
  EXPECT_NE(reason.detail.find("4242"), std::string::npos);
}

// Every kind the program tells has a row of its own, with a reason in every
// language, and none of them is the catch-all's.
TEST_F(FailureReasonTest, EveryKindTheProgramTellsHasItsOwnReasonInEveryLanguage) {
  for (size_t lang = 0; lang < std::size(kLanguages); ++lang) {
    SCOPED_TRACE(kLanguages[lang]);
    ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), kLangIds[lang]), LanguageLoadResult::kOk);
    const std::string unknown = LoadLanguageString(text_id::kReasonUnknown);
    for (int k = static_cast<int>(FailureKind::kUntold) + 1;
         k <= static_cast<int>(kLastFailureKind); ++k) {
      const auto kind = static_cast<FailureKind>(k);
      SCOPED_TRACE(std::string(FailureKindName(kind)));
      const std::optional<FailureReason> reason = ExplainOutcome(Failed("engine text", kind));
      ASSERT_TRUE(reason);
      EXPECT_EQ(reason->kind, FailureKindName(kind));
      EXPECT_NE(reason->kind, "unknown");
      EXPECT_FALSE(reason->text.empty());
      EXPECT_NE(reason->text, unknown);
    }
  }
  ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), 0x0409), LanguageLoadResult::kOk);
}

// A refused package changed nothing: its reason never says that changes
// were undone, and never that running it again helps.
TEST_F(FailureReasonTest, ARefusalNeverSaysSomethingWasUndone) {
  for (FailureKind kind : {FailureKind::kSignatureBad, FailureKind::kSignerUntrusted,
                           FailureKind::kPackageFileChanged, FailureKind::kPackageFileMissing,
                           FailureKind::kPackageFileUnlisted, FailureKind::kUnsignedRefused,
                           FailureKind::kUnitLocked, FailureKind::kPackageXml,
                           FailureKind::kUnitMarkedElsewhere}) {
    const std::string text = ExplainOutcome(Failed("x", kind))->text;
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find("undone"), std::string::npos);
    EXPECT_TRUE(text.find("Nothing on the unit was changed") != std::string::npos ||
                text.find("nothing was changed") != std::string::npos);
  }
}

// The PC's shortfall is already said plainly, with the folder and the bytes.
TEST_F(FailureReasonTest, NoRoomOnThePcIsToldWithTheFolderAndTheBytes) {
  const std::string text =
      FormatText(LoadLanguageString(text_id::kPcNoRoom), std::string("/var/st/zelfwupd"), uint64_t{4096});
  const FailureReason reason = *ExplainOutcome(Failed(text, FailureKind::kPcNoRoom));
  EXPECT_EQ(reason.kind, "pc-no-room");
  EXPECT_EQ(reason.text, text);
  EXPECT_NE(reason.text.find("/var/st/zelfwupd"), std::string::npos);
  EXPECT_NE(reason.text.find("4096"), std::string::npos);
}

TEST_F(FailureReasonTest, NoRoomNamesTheFileTheVolumeAndTheBytesMissing) {
  UpdateOutcome outcome = Failed("There are no space required for this file.", FailureKind::kNoRoom);
  outcome.no_room = NoRoom{"\\HDD\\MAPS\\Europe.img", "\\HDD", 4096};
  const FailureReason reason = *ExplainOutcome(outcome);
  EXPECT_EQ(reason.kind, "no-room");
  EXPECT_EQ(reason.text, "There is not enough room on the unit for \\HDD\\MAPS\\Europe.img: 4096 more "
                         "bytes are needed on \\HDD. The update stopped before changing the unit's "
                         "files. Delete files you no longer need from the unit and run the update "
                         "again.");
  // one byte is one byte, in German too
  outcome.no_room->missing = 1;
  ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), 0x0407), LanguageLoadResult::kOk);
  const std::string german = ExplainOutcome(outcome)->text;
  ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), 0x0409), LanguageLoadResult::kOk);
  EXPECT_NE(german.find("es fehlt 1 Byte auf \\HDD"), std::string::npos) << german;
  EXPECT_NE(ExplainOutcome(outcome)->text.find("1 more byte is needed"), std::string::npos);
}

TEST_F(FailureReasonTest, ALostLinkOutweighsWhatTheLastCallSaid) {
  // The text carries a code of its own, 0x70, yet the disconnected flag decides the kind.
  UpdateOutcome outcome = Failed("Fail when write to file: 0x70");
  outcome.disconnected = true;
  EXPECT_EQ(ExplainOutcome(outcome)->kind, "disconnected");
}

TEST_F(FailureReasonTest, ACompleteRunHasNoReasonAndUndoneTransactionsHaveOne) {
  UpdateOutcome outcome;
  outcome.finished = true;
  EXPECT_FALSE(ExplainOutcome(outcome));
  EXPECT_TRUE(ExplainedOutcomeReport(outcome).empty());
  // The outcome still says finished, so an undone transaction is enough to give a complete run a
  // reason.
  outcome.undone.push_back(UndoneTransaction{2, "\\HDD\\a.txt", "Couldn't delete file"});
  EXPECT_EQ(ExplainOutcome(outcome)->kind, "undone");
}

TEST_F(FailureReasonTest, TheReportPutsThePlainReasonFirstAndTheEngineTextBelow) {
  const std::vector<std::string> report =
      ExplainedOutcomeReport(Failed("Fail call remote function zelFWSysUpdate Error=17"));
  // Stops the test before the indexing below if a line is missing. The line at index 1, between
  // reason and label, is left unchecked.
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[0], LoadLanguageString(text_id::kReasonImageDamaged));
  EXPECT_EQ(report[2], LoadLanguageString(text_id::kReasonDetailLabel));
  EXPECT_EQ(report[3], "Fail call remote function zelFWSysUpdate Error=0x17");
}

TEST_F(FailureReasonTest, TheReasonFollowsTheUserLanguage) {
  // The reason is taken while 0x040C is loaded, and 0x0409 is loaded again before the reason is
  // checked, so a failed check cannot leave French behind for the next test. The text must
  // therefore outlive the libraries it was read from.
  ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), 0x040C), LanguageLoadResult::kOk);
  const std::optional<FailureReason> reason =
      ExplainOutcome(Failed("Fail call remote function zelFWSysUpdate Error=17"));
  ASSERT_EQ(LoadLanguageLibraries(testing::BinDir(), 0x0409), LanguageLoadResult::kOk);
  ASSERT_TRUE(reason);
  EXPECT_NE(reason->text.find("endommagée"), std::string::npos) << reason->text;
}

}  // namespace
}  // namespace zelfw

namespace zelfw::testing {
namespace {

// The engine's codes printed with "%x" get their "0x" where the front ends
// show them, and only there; the log keeps the engine's own text.
TEST(HexPrefixTest, CodesOfTheEnginesTextsAreShownAsHexadecimal) {
  const std::pair<const char*, const char*> cases[] = {
      {"Fail call remote function zelFWSysUpdate Error=17", "Fail call remote function zelFWSysUpdate Error=0x17"},
      {"a Error=1f\nand Error=2", "a Error=0x1f\nand Error=0x2"},
      {"Error=", "Error="},
      {"Couldn't copy file to unit (70)", "Couldn't copy file to unit (0x70)"},
      {"Couldn't copy file from PC (5)\n", "Couldn't copy file from PC (0x5)\n"},
      {"Couldn't copy file to unit (70", "Couldn't copy file to unit (70"},
      {"GetTempFileName failed 3", "GetTempFileName failed 0x3"},
      {"Couldn't create directory \\HDD\\A (B) (3)", "Couldn't create directory \\HDD\\A (B) (0x3)"},
      {"Couldn't create directory \\HDD\\A (3)\nmore", "Couldn't create directory \\HDD\\A (3)\nmore"},
      {"Couldn't create directory (3)", "Couldn't create directory (3)"},
      {"nothing to show", "nothing to show"},
  };
  for (const auto& [engine, shown] : cases) EXPECT_EQ(WithHexPrefixes(engine), shown) << engine;
}

}  // namespace
}  // namespace zelfw::testing
