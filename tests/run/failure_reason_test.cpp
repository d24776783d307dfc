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

// Sets the text alone and leaves the rest at its defaults, so the reason has to come from the
// text. Tests that need no_room or disconnected set them on the returned outcome.
UpdateOutcome Failed(const std::string& text) {
  UpdateOutcome outcome;
  outcome.failure_text = text;
  return outcome;
}

// A null detail stands for the failure text unchanged.
struct ReasonCase {
  const char* failure_text;
  const char* kind;
  uint32_t text_id;
  const char* detail;  // the engine's text as the page shows it
};

// Codes in the engine's text are already hexadecimal and just gain the prefix: "Error=17" is shown
// as "Error=0x17", not converted to 0x11, and "0x70" gets no second prefix. The code matters as
// well as the words: for zelFWSysUpdate, 17 gives a damaged image but 7e a missing handler.
TEST_F(FailureReasonTest, EachFailureOfTheEngineGetsItsRow) {
  const ReasonCase cases[] = {
      {"Fail call remote function zelFWSysUpdate Error=17", "image-damaged",
       text_id::kReasonImageDamaged, "Fail call remote function zelFWSysUpdate Error=0x17"},
      {"Fail call remote function zelFWSysUpdate Error=7e", "handler-missing",
       text_id::kReasonHandlerMissing, "Fail call remote function zelFWSysUpdate Error=0x7e"},
      {"Fail call remote function zelFWSysNandWrite Error=7f", "handler-missing",
       text_id::kReasonHandlerMissing, "Fail call remote function zelFWSysNandWrite Error=0x7f"},
      {"This package is not specified for connected device", "model-mismatch",
       text_id::kReasonModelMismatch, "This package is not specified for connected device"},
      {"Package for unknown model...", "model-mismatch", text_id::kReasonModelMismatch,
       "Package for unknown model..."},
      {"There are no space required for this file.", "no-room", text_id::kReasonNoRoomUnnamed,
       "There are no space required for this file."},
      {"Coundn't copy main module (Fail when write to file: 0x70)", "unit-full",
       text_id::kReasonUnitFull, "Coundn't copy main module (Fail when write to file: 0x70)"},
      {"Couldn't copy file to unit (5)", "unit-write", text_id::kReasonUnitWriteFailed,
       "Couldn't copy file to unit (0x5)"},
      {"Couldn't copy file from PC (2)", "pc-file", text_id::kReasonPcFile,
       "Couldn't copy file from PC (0x2)"},
      {"file attribute not specified.", "package-refused", text_id::kReasonPackageDamaged,
       "file attribute not specified."},
      {"Unit not connected", "no-link", text_id::kReasonNoLink, "Unit not connected"},
      {"Failed to unload shell", "shell-busy", text_id::kReasonShellBusy, "Failed to unload shell"},
      {"Error while formatting NAND", "nand", text_id::kReasonNand, "Error while formatting NAND"},
      {"GetTempFileName failed 50", "pc-file", text_id::kReasonPcFile, "GetTempFileName failed 0x50"},
      {"Couldn't create directory \\HDD\\MAPS (3)", "unit-write", text_id::kReasonUnitWriteFailed,
       "Couldn't create directory \\HDD\\MAPS (0x3)"},
      {"Leftovers of an earlier update no longer match the unit; the unit was left as it is and "
       "its journal kept (/x)",
       "journal-mismatch", text_id::kReasonJournalMismatch, nullptr},
      // the PC's disk, not the unit's, though the code is the same
      {"Fail when write to file: 0x70\nCouldn't write /tmp/FW1A2B.tmp on this computer: No space left on device",
       "pc-file", text_id::kReasonPcFile, nullptr},
      {"Couldn't write /home/u/.local/state/zelfwupd/2731A.journal on this computer: Read-only file system",
       "pc-file", text_id::kReasonPcFile, nullptr},
      {"Something nobody expected", "unknown", text_id::kReasonUnknown, "Something nobody expected"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.failure_text);
    const std::optional<FailureReason> reason = ExplainOutcome(Failed(c.failure_text));
    // The dereferences below need a value, so a row without a reason ends the test here and the
    // rows after it are not run.
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->kind, c.kind);
    EXPECT_EQ(reason->text, LoadLanguageString(c.text_id));
    // The comparison above would also hold if both texts were empty.
    EXPECT_FALSE(reason->text.empty());
    EXPECT_EQ(reason->detail, c.detail ? c.detail : c.failure_text);
  }
}

// The PC's shortfall is already said plainly, with the folder and the bytes.
TEST_F(FailureReasonTest, NoRoomOnThePcIsToldWithTheFolderAndTheBytes) {
  // Built from the loaded string table, so the message has to be recognised in the user's language
  // and not as fixed English.
  const std::string text =
      FormatText(LoadLanguageString(text_id::kPcNoRoom), std::string("/var/st/zelfwupd"), uint64_t{4096});
  const FailureReason reason = *ExplainOutcome(Failed(text));
  EXPECT_EQ(reason.kind, "pc-no-room");
  EXPECT_EQ(reason.text, text);
  // Equality alone would hold even if the format had dropped its arguments, so folder and number
  // are looked for separately.
  EXPECT_NE(reason.text.find("/var/st/zelfwupd"), std::string::npos);
  EXPECT_NE(reason.text.find("4096"), std::string::npos);
}

TEST_F(FailureReasonTest, APackageThatDoesNotLoadIsRefusedWhateverTheParserSaid) {
  // The parser's message follows on a second line; the kind has to come from the line before it.
  const std::string text =
      FormatText(LoadLanguageString(text_id::kPackageNotLoaded), std::string("/p/zelFWUpd.xml")) +
      "\nLine 3, column 1: Premature end of data";
  EXPECT_EQ(ExplainOutcome(Failed(text))->kind, "package-refused");
}

TEST_F(FailureReasonTest, NoRoomNamesTheFileTheVolumeAndTheBytesMissing) {
  UpdateOutcome outcome = Failed("There are no space required for this file.");
  // The same failure text gives kReasonNoRoomUnnamed in the table above; filling in no_room is
  // what makes the reason name names.
  outcome.no_room = NoRoom{"\\HDD\\MAPS\\Europe.img", "\\HDD", 4096};
  const FailureReason reason = *ExplainOutcome(outcome);
  EXPECT_EQ(reason.kind, "no-room");
  // Spelled out instead of looked up by id, so that it pins where the file, the bytes and the
  // volume land in the sentence.
  EXPECT_EQ(reason.text, "There is not enough room on the unit for \\HDD\\MAPS\\Europe.img: 4096 more "
                         "bytes are needed on \\HDD. The update stopped before changing the unit's "
                         "files. Delete files you no longer need from the unit and run the update "
                         "again.");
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
