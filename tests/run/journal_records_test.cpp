// The journal appends: each change is one record at the end of the file,
// a record cut by a crash is left out at the next reading (and cut off
// before the next record), and the file goes back to its compact form when
// the journal goes.
#include <gmock/gmock.h>

#include "device/journal/journal_records.h"
#include "device/journal/unit_journal.h"
#include "platform/base/error.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;

// The two files differ in their optional parts: this one has an empty third name and no last
// value, kFileB has both. Between them the records cover either form.
const TransactionFile kFileA{"\\HDD\\MAPS\\a.map", "\\FW0011.tmp", "", 4096, std::nullopt};
const TransactionFile kFileB{"\\HDD\\MAPS\\b.map", "\\FW0012.tmp", "\\HDD\\MAPS\\FW0013.tmp", 4096, 10};

// Every kind of change once; what the journal holds after each.
std::vector<JournalEntries> RecordEveryKind(UnitJournal& journal) {
  // Element i is the state after change i + 1, so back() is the final state and the one before it
  // is the state without the last change. The clearing steps rely on the recording steps before
  // them.
  std::vector<JournalEntries> after;
  auto step = [&](auto&& change) {
    change();
    after.push_back(journal.entries());
  };
  step([&] { journal.RecordUnitTemp(UnitTempKind::Handler, "\\FWA001.tmp"); });
  // The last name contains a tab, which also separates the fields of a line, so it has to survive
  // writing and reading and still match when it is cleared below.
  step([&] { journal.RecordUnitTemps(UnitTempKind::Upload, {"\\FW0011.tmp", "\\FW0012.tmp", "\\FW%\t.tmp"}); });
  step([&] { journal.RecordAside({"\\HDD\\APP\\FW0003.tmp", "\\HDD\\APP\\Settings.ini", 1234}); });
  step([&] { journal.RecordTransaction("t1", TransactionPhase::Preparing, {}); });
  step([&] { journal.RecordTransactionFile("t1", TransactionPhase::Preparing, kFileA); });
  step([&] { journal.RecordTransactionFile("t1", TransactionPhase::Installing, kFileB); });
  step([&] { journal.RecordNand({NandPhase::Formatting, "/pc/Nand.bkp", "\\FWA001.tmp", 256, 2048}); });
  step([&] { journal.ClearUnitTemp("\\FW%\t.tmp"); });
  step([&] { journal.ClearAside("\\HDD\\APP\\FW0003.tmp"); });
  step([&] { journal.RecordTransaction("t1", TransactionPhase::Cleaning, {kFileB}); });
  step([&] { journal.ClearNand(); });
  step([&] { journal.ClearTransaction("t1"); });
  return after;
}

TEST(JournalRecordsTest, EachChangeIsOneAppendedRecordAndTheEndWritesTheCompactForm) {
  TemporaryDirectory dir;
  const fs::path file = dir / "2731X.journal";
  std::vector<JournalEntries> after;
  std::string appended;
  {
    UnitJournal journal(file);
    after = RecordEveryKind(journal);
    // Read while the journal is open, because closing it replaces the records with the compact
    // form.
    appended = ReadFileBytes(file);
    // the first change wrote the compact form; every later one only added
    EXPECT_THAT(appended, ::testing::StartsWith(FormatJournal(after.front())));
    const size_t records = std::count(appended.begin(), appended.end(), '@');
    // Twelve changes give eleven records, as the first one wrote the compact form. Counting '@'
    // works because none of the names used here contains one.
    EXPECT_EQ(records, after.size() - 1);

    UnitJournal reread(file);
    ASSERT_FALSE(reread.damage()) << *reread.damage();
    EXPECT_EQ(reread.entries(), after.back());
  }
  // The journal went out of scope above, and that is what rewrote the file.
  EXPECT_EQ(ReadFileBytes(file), FormatJournal(after.back()));
  EXPECT_FALSE(fs::exists(fs::path(file).concat(".new")));
}

TEST(JournalRecordsTest, ACutLastRecordIsLeftOutAndCutOffBeforeTheNextRecord) {
  TemporaryDirectory dir;
  const fs::path file = dir / "2731X.journal";
  std::vector<JournalEntries> after;
  std::string whole;
  {
    UnitJournal journal(file);
    after = RecordEveryKind(journal);
    whole = ReadFileBytes(file);
    fs::copy_file(file, dir / "kept");
  }
  const size_t last = whole.rfind('@');
  ASSERT_NE(last, std::string::npos);
  // every cut inside the last record, and a last byte of its payload gone bad
  std::vector<std::string> torn;
  // The first cut removes the record entirely and the last leaves it one byte short; each must
  // read as if the change had not been made.
  for (size_t cut = last; cut < whole.size(); ++cut) torn.push_back(whole.substr(0, cut));
  std::string flipped = whole;
  // The length stays right here, so the checksum has to reveal the bad byte.
  flipped.back() ^= 0x20;
  torn.push_back(flipped);
  for (const std::string& text : torn) {
    SCOPED_TRACE(text.substr(last));
    WriteFileBytes(file, text);
    {
      UnitJournal journal(file);
      ASSERT_FALSE(journal.damage()) << *journal.damage();
      // The last change cleared t1, so without it the transaction is still there in its Cleaning
      // phase.
      EXPECT_EQ(journal.entries(), after[after.size() - 2]);
      // If the torn piece stayed in the file, this record would follow it and the next reading
      // would report damage instead of a cut end.
      journal.RecordUnitTemp(UnitTempKind::Upload, "\\FW0099.tmp");
      UnitJournal reread(file);
      ASSERT_FALSE(reread.damage()) << *reread.damage();
      EXPECT_EQ(reread.entries(), journal.entries());
    }
  }
}

TEST(JournalRecordsTest, ABadRecordBeforeOthersIsDamage) {
  TemporaryDirectory dir;
  const fs::path file = dir / "2731X.journal";
  std::string whole;
  {
    UnitJournal journal(file);
    RecordEveryKind(journal);
    whole = ReadFileBytes(file);
    fs::copy_file(file, dir / "kept");
  }
  const size_t first = whole.find('@');
  // The payload starts on the line after the frame.
  const size_t payload = whole.find('\n', first) + 1;
  struct Case {
    std::string text;
    const char* damage;
  };
  std::string bad_sum = whole;
  // Changes one bit and no length, so the frame still fits and the checksum is what fails.
  bad_sum[payload] ^= 0x01;
  std::string bad_frame = whole;
  // Swaps six characters for six, so the rest of the file keeps its place.
  bad_frame.replace(first, 6, "@bogus");
  const Case cases[] = {
      {bad_sum, "record 1: checksum does not match"},
      {bad_frame, "record 1: bad frame"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(file, c.text);
    UnitJournal journal(file);
    ASSERT_TRUE(journal.damage());
    EXPECT_EQ(*journal.damage(), c.damage);
    // A damaged journal refuses new records, and the file must keep its bytes as they are, so that
    // what it still holds is not overwritten.
    EXPECT_THROW(journal.RecordUnitTemp(UnitTempKind::Upload, "\\FW0009.tmp"), Error);
    EXPECT_EQ(ReadFileBytes(file), c.text);
  }
}

TEST(JournalRecordsTest, ACompactFileOfThePreviousVersionTakesRecords) {
  TemporaryDirectory dir;
  const fs::path file = dir / "2731X.journal";
  const std::string previous =
      "zelfwupd-journal 1\nhandler\t\\FWA001.tmp\ntransaction\tt1\tinstalling\n"
      "file\tt1\t\\HDD\\a.bin\t\\FW0004.tmp\t\t10\t-\n";
  WriteFileBytes(file, previous);
  {
    UnitJournal journal(file);
    ASSERT_FALSE(journal.damage()) << *journal.damage();
    // Reading the old file and formatting it again gives the same text, so nothing was lost or
    // reordered.
    EXPECT_EQ(FormatJournal(journal.entries()), previous);
    journal.ClearTransaction("t1");
    // The old text stays as the start of the file and the removal is added behind it, without a
    // rewrite first.
    EXPECT_THAT(ReadFileBytes(file), ::testing::StartsWith(previous + "@-transaction "));
  }
  // Closing drops the transaction together with its file line; the handler entry was not cleared
  // and stays.
  EXPECT_EQ(ReadFileBytes(file), "zelfwupd-journal 1\nhandler\t\\FWA001.tmp\n");
}

}  // namespace
}  // namespace zelfw::testing
