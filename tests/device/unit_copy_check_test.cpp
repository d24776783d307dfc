// Every copy to the unit read back and compared by CRC-64/WE before it is
// reported complete; the payload check fed on the way.
#include <string>
#include <vector>

#include "device/payload_check.h"
#include "device/remote_files.h"
#include "device/unit_copy_check.h"
#include "platform/base/error.h"
#include "platform/formats/crc64/crc64.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw {
namespace {

using testing::SimUnitTest;

// Repeatable test bytes: byte 0 is 0, byte 1 is 131, byte 7 is (917 + 1) & 0xFF = 150. The i / 7
// term keeps the sequence from repeating after 256 bytes, so blocks that were shifted against each
// other would not compare equal by chance.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

std::string Crc(const std::string& bytes) { return CrcText(Crc64We(bytes.data(), bytes.size())); }

class UnitCopyCheckTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
  }
  // Reopens the unit so that the files written in these places (counted
  // from 1) arrive with their first byte inverted.
  void DamageWrites(std::vector<uint32_t> ordinals) {
    // The link is closed before the settings are rewritten and opened afterwards, because the unit
    // is opened anew from its folder. Relink would not do here, as it changes the faults and not
    // corrupt_writes. Clearing the sink drops the texts of connecting, which would otherwise mix
    // with those of the copy.
    Unlink();
    sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
    config.corrupt_writes = std::move(ordinals);
    sim::WriteSimUnitConfig(unit_dir(), config);
    Link();
    sink_.Clear();
  }
  // Finds entries by the part of the text before its first '%', since the values filled in later
  // are not known here. Two texts can be told apart this way only if they differ before that
  // point.
  std::vector<std::string> LogLinesStartingWith(const std::string& text) const {
    const std::string prefix = text.substr(0, text.find('%'));
    std::vector<std::string> out;
    for (const std::string& entry : sink_.LogEntries())
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
    return out;
  }
  std::string CopyError(const std::string& source, const std::string& target) {
    try {
      CopyFileToUnit(*rapi_, source, target);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  // Counts the opens of path for reading from now on.
  void CountReadOpens(const std::string& path) {
    // Answering nullopt lets the open go on to the unit, so counting does not change the copy. The
    // exact comparison with kGenericRead leaves out the open that writes the target.
    spy_->create = [this, path](const std::string& p, uint32_t access,
                                uint32_t) -> std::optional<uint32_t> {
      if (p == path && access == kGenericRead) ++read_opens_;
      return std::nullopt;
    };
  }
  int read_opens_ = 0;
};

TEST_F(UnitCopyCheckTest, SoundCopyIsLoggedOnceWithItsSizeAndCrc) {
  // Two full buffers and a short third one make three steps of the phase bar: one buffer is just
  // under half (49), two are just under the whole (99), and the rest gives 100. The closing 0
  // resets the bar.
  const std::string bytes = Pattern(2 * kCopyBufferSize + 123);
  const std::string source = PutPcFile("a.bin", bytes);
  ResetProgress(bytes.size());
  CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\a.bin"), bytes);
  EXPECT_EQ(LogLinesStartingWith(Text(text_id::kUnitCopyChecked)),
            (std::vector<std::string>{FormatText(Text(text_id::kUnitCopyChecked), source,
                                                 uint64_t{bytes.size()}, Crc(bytes))}));
  EXPECT_TRUE(LogLinesStartingWith(Text(text_id::kUnitCopyCheckedSecondTime)).empty());
  // the read-back moves no bar and logs no rate
  EXPECT_EQ(sink_.Positions(ProgressBar::Phase), (std::vector<int>{49, 99, 100, 0}));
}

TEST_F(UnitCopyCheckTest, EmptyFileIsCheckedToo) {
  const std::string source = PutPcFile("empty.bin", "");
  CopyFileToUnit(*rapi_, source, "\\HDD\\empty.bin");
  EXPECT_EQ(LogLinesStartingWith(Text(text_id::kUnitCopyChecked)).size(), 1u);
}

TEST_F(UnitCopyCheckTest, CopyDamagedOnceIsSentAgainAndCountedOnceInTheOverallBar) {
  // Only the first file written is damaged, so the second sending arrives whole and the copy
  // succeeds.
  DamageWrites({1});
  const std::string bytes = Pattern(kCopyBufferSize + 10);
  const std::string source = PutPcFile("a.bin", bytes);
  ResetProgress(bytes.size());
  CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\a.bin"), bytes);
  EXPECT_EQ(LogLinesStartingWith(Text(text_id::kUnitCopyCheckedSecondTime)),
            (std::vector<std::string>{FormatText(Text(text_id::kUnitCopyCheckedSecondTime), source,
                                                 uint64_t{bytes.size()}, Crc(bytes))}));
  // the phase bar runs twice; the overall bar counts the file's bytes once
  EXPECT_EQ(sink_.Positions(ProgressBar::Phase), (std::vector<int>{99, 100, 99, 100, 0}));
  // The first sending reports 99 and 100; the three later reports stay at 100, because the bytes
  // sent again are not added towards the total given to ResetProgress.
  EXPECT_EQ(sink_.Positions(ProgressBar::Overall), (std::vector<int>{99, 100, 100, 100, 100}));
}

TEST_F(UnitCopyCheckTest, CopyDamagedTwiceFailsWithTheEnglishText) {
  DamageWrites({1, 2});
  const std::string bytes = Pattern(5000);
  const std::string source = PutPcFile("a.bin", bytes);
  // Rebuilds what the unit holds after the damage: byte 0 of the pattern is 0 and becomes 0xFF.
  // The message gives the CRC of the source first and that of the damaged copy second.
  std::string damaged = bytes;
  damaged[0] = static_cast<char>(damaged[0] ^ 0xFF);
  EXPECT_EQ(CopyError(source, "\\HDD\\a.bin"),
            FormatText(kCopyDamagedTwiceText, source, Crc(bytes), Crc(damaged)));
  EXPECT_TRUE(LogLinesStartingWith(Text(text_id::kUnitCopyChecked)).empty());
}

TEST_F(UnitCopyCheckTest, EngineTextIsTheEnglishLibrarysText) {
  // the language libraries of the fixture are the English ones
  EXPECT_EQ(Text(text_id::kUnitCopyDamagedTwice), kCopyDamagedTwiceText);
}

TEST_F(UnitCopyCheckTest, ReadBackThatFailsFailsTheCopy) {
  int reads = 0;
  // The code returned here takes the place of the open's result and ends up in the message in hex,
  // so 0x1F is reported as (1f).
  spy_->create = [&](const std::string& path, uint32_t access, uint32_t) -> std::optional<uint32_t> {
    // the probe after the close passes, the read-back's open does not
    if (path == "\\HDD\\a.bin" && access == kGenericRead && ++reads == 2) return 0x1F;
    return std::nullopt;
  };
  EXPECT_EQ(CopyError(PutPcFile("a.bin", "abc"), "\\HDD\\a.bin"),
            "Couldn't read back file from unit (1f)\n");
}

// The read-back reads a file under a block in one read and anything else to
// the read that finds nothing, so a copy longer than what was sent is seen
// however the link answers, in blocks or in parts.
TEST_F(UnitCopyCheckTest, ReadBackSeesTheWholeCopyInAsFewReadsAsItCan) {
  struct Case {
    size_t sent;
    size_t extra;   // bytes the unit's copy has beyond what was sent
    uint32_t part;  // the most a read gives (0: what it asks for)
    int reads;      // when the copy is whole
  };
  const Case cases[] = {
      {4096, 0, 0, 1},          {4096, 1, 0, 2},          {4096, 0, 1000, 6},
      {4096, 1, 1000, 6},       {0, 0, 0, 1},             {0, 3, 0, 2},
      {(1u << 20) + 5, 0, 0, 3}, {(1u << 20) + 5, 1, 0, 3}, {3u << 20, 0, 0, 4},
      {3u << 20, 0, 70000, 46}, {3u << 20, 7, 70000, 46},
      // parts that end exactly where the sent bytes end
      {4096, 1, 1024, 5},       {3u << 20, 0, 65536, 49}, {3u << 20, 7, 65536, 49},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.sent) + " sent, " + std::to_string(c.extra) +
                             " more on the unit, reads of " + std::to_string(c.part);
    const std::string on_unit = Pattern(c.sent + c.extra);
    testing::WriteFileBytes(unit_fs() / "HDD" / "back.bin", on_unit);
    int reads = 0;
    spy_->give = [&](uint32_t count) {
      ++reads;
      return c.part ? std::min(count, c.part) : count;
    };
    const CopyDigest back = ReadBackUnitFile(rapi_->Api(), "\\HDD\\back.bin", c.sent);
    spy_->give = nullptr;
    EXPECT_EQ(back.size, on_unit.size()) << what;
    EXPECT_EQ(back.crc, Crc64We(on_unit.data(), on_unit.size())) << what;
    if (c.extra == 0) {
      EXPECT_EQ(reads, c.reads) << what;
      EXPECT_EQ(static_cast<uint64_t>(reads), c.part ? uint64_t(c.reads) : ReadBackReads(c.sent)) << what;
    }
  }
}

TEST_F(UnitCopyCheckTest, CheckTurnedOffReadsNothingBack) {
  DamageWrites({1});
  const std::string source = PutPcFile("a.bin", "abc");
  {
    // The check is off while this object lives, hence the block around the one copy.
    ScopedUnitCopyCheckOff off;
    CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  }
  // 'a' is 0x61 and inverted 0x9E; that the damage goes unnoticed shows the check did not run. The
  // literal is split because b and c are hex digits and would be read as part of the escape.
  EXPECT_EQ(UnitBytes("\\HDD\\a.bin"), std::string("\x9E" "bc"));
  EXPECT_TRUE(LogLinesStartingWith(Text(text_id::kUnitCopyChecked)).empty());
}

// A payload checker that records what it is fed and refuses on request.
class FakeChecker : public PayloadChecker {
 public:
  // Holds a plain pointer to its checker, which therefore has to outlive it. The data of
  // successive checks is appended to the same string, so a second sending shows up as the bytes
  // repeated.
  struct Check : PayloadCheck {
    FakeChecker* owner;
    explicit Check(FakeChecker* o) : owner(o) {}
    void Update(const uint8_t* data, size_t size) override {
      owner->fed.append(reinterpret_cast<const char*>(data), size);
      ++owner->updates;
    }
    void Finish() override {
      // Recorded before the throw, so a refused payload still leaves its "finish" event.
      owner->events.push_back("finish");
      if (owner->refuse) throw Error("payload changed");
    }
  };
  // A null result means there is no check for this source: the copy goes ahead without Update or
  // Finish. The word may stand anywhere in the path.
  std::unique_ptr<PayloadCheck> Begin(const std::string& pc_source) override {
    events.push_back("begin " + pc_source);
    if (pc_source.find("unchecked") != std::string::npos) return nullptr;
    return std::make_unique<Check>(this);
  }
  std::vector<std::string> events;
  std::string fed;
  int updates = 0;
  bool refuse = false;
};

class PayloadCheckTest : public UnitCopyCheckTest {
 protected:
  void SetUp() override {
    UnitCopyCheckTest::SetUp();
    SetCurrentPayloadChecker(&checker_);
  }
  void TearDown() override {
    // checker_ ends with the test object, so the pointer to it is withdrawn before anything else
    // is taken down.
    SetCurrentPayloadChecker(nullptr);
    UnitCopyCheckTest::TearDown();
  }
  FakeChecker checker_;
};

TEST_F(PayloadCheckTest, EveryBlockReadIsFedAndFinishedOnce) {
  // Two full buffers and 7 bytes more, hence the three updates below.
  const std::string bytes = Pattern(2 * kCopyBufferSize + 7);
  const std::string source = PutPcFile("a.bin", bytes);
  CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  EXPECT_EQ(checker_.events, (std::vector<std::string>{"begin " + source, "finish"}));
  EXPECT_EQ(checker_.fed, bytes);
  EXPECT_EQ(checker_.updates, 3);
}

// The refusal comes from Finish, so the checker's own text must be the error, and neither the
// probe after the close nor the read-back may have opened the target.
TEST_F(PayloadCheckTest, RefusedPayloadFailsBeforeTheCopyIsReadBack) {
  checker_.refuse = true;
  const std::string source = PutPcFile("a.bin", "changed after signing");
  CountReadOpens("\\HDD\\a.bin");
  EXPECT_EQ(CopyError(source, "\\HDD\\a.bin"), "payload changed");
  EXPECT_EQ(read_opens_, 0) << "neither probed nor read back";
  EXPECT_TRUE(LogLinesStartingWith(Text(text_id::kUnitCopyChecked)).empty());
}

TEST_F(PayloadCheckTest, RefusalOfASourceOfManyBlocksComesOnceEveryBlockIsHashed) {
  checker_.refuse = true;
  const std::string bytes = Pattern(5 * kCopyBufferSize + 3);
  const std::string source = PutPcFile("a.bin", bytes);
  CountReadOpens("\\HDD\\a.bin");
  EXPECT_EQ(CopyError(source, "\\HDD\\a.bin"), "payload changed");
  EXPECT_EQ(checker_.fed, bytes) << "judged before the hasher was through";
  EXPECT_EQ(checker_.events, (std::vector<std::string>{"begin " + source, "finish"}));
  EXPECT_EQ(read_opens_, 0) << "neither probed nor read back";
}

// A copy that fails half-way with its payload being hashed on the side
// stops the hasher, never judges the part it read, and fails as it would
// without a check.
TEST_F(PayloadCheckTest, CopyThatFailsHalfWayStopsTheHashWithoutJudgingIt) {
  const std::string bytes = Pattern(6 * kCopyBufferSize);
  const std::string source = PutPcFile("a.bin", bytes);
  const auto expect_stopped = [&](const std::string& from, const std::string& error) {
    checker_.events.clear();
    checker_.fed.clear();
    EXPECT_EQ(CopyError(from, "\\HDD\\a.bin"), error);
    EXPECT_EQ(checker_.events, (std::vector<std::string>{"begin " + from}));
    EXPECT_EQ(bytes.compare(0, checker_.fed.size(), checker_.fed), 0);
  };
  {
    SCOPED_TRACE("the PC file cannot be read");
    expect_stopped("/proc/self/mem", "Couldn't copy file from PC (45d)\n");
  }
  {
    SCOPED_TRACE("the unit refuses the third write: disk full");
    spy_->write = [](int nth, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
      if (nth == 3) return std::pair{0, 0u};
      return std::nullopt;
    };
    expect_stopped(source, "Fail when write to file: 0x70");
    EXPECT_LE(checker_.fed.size(), 3 * kCopyBufferSize) << "one block ahead at most";
    spy_->write = nullptr;
  }
  {
    SCOPED_TRACE("the link drops after 200,000 bytes");
    Unlink();
    sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
    config.drop_link_after_bytes = 200000;
    sim::WriteSimUnitConfig(unit_dir(), config);
    Link();
    expect_stopped(source, "Fail when write to file: 0x48f");
  }
}

TEST_F(PayloadCheckTest, SecondSendingIsCheckedAfresh) {
  // The damaged first sending forces a second one, which must call Begin again instead of going on
  // with the finished check.
  DamageWrites({1});
  const std::string source = PutPcFile("a.bin", "abc");
  CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  EXPECT_EQ(checker_.events,
            (std::vector<std::string>{"begin " + source, "finish", "begin " + source, "finish"}));
  EXPECT_EQ(checker_.fed, "abcabc");
}

TEST_F(PayloadCheckTest, SourceWithoutCheckIsCopiedAsEver) {
  const std::string source = PutPcFile("unchecked.bin", "abc");
  CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\a.bin"), "abc");
  EXPECT_EQ(checker_.updates, 0);
}

}  // namespace
}  // namespace zelfw
