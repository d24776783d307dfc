#include "run/nand/verify_repair_nand.h"

#include <gmock/gmock.h>

#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the k-th little-endian 32-bit word of a request, so the bytes 2c 01 00 00 give 300. The
// top byte is widened to uint32_t before the shift because a value of 128 or more would not fit a
// signed int. There is no bounds check: the request must hold at least 4 * k + 4 bytes.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t k) {
  const uint8_t* p = bytes.data() + 4 * k;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class NandStepTest : public SimUnitTest {
 protected:
  void Open(uint32_t blocks, uint32_t block_size, uint32_t scan_polls = 3, uint32_t format_polls = 6) {
    sim::SimUnitOptions options;
    options.nand_blocks = blocks;
    options.nand_block_size = block_size;
    sim::SimUnitConfig config = Config(options);
    config.scan_polls = scan_polls;
    config.format_polls = format_polls;
    Open(config);
  }
  // The image is copied once the unit exists and before the step runs, so nand_before_ is the
  // reference for both the backup and the rewritten NAND.
  void Open(const sim::SimUnitConfig& config) {
    MakeUnit(config);
    ConnectWithHandler();
    nand_before_ = ReadFileBytes(unit_dir() / "nand.img");
  }
  std::string backup() const { return (dir_ / "Nand.bkp").string(); }
  std::vector<std::string> Details() const { return sink_.DetailTexts(); }

  std::string nand_before_;
};

struct Geometry {
  uint32_t blocks;
  uint32_t block_size;
  // Equals blocks / 128 + 1 in whole numbers, since a reply of fewer than 128 blocks ends the
  // phase: 300 blocks take 3 reads, and 128 blocks take 2, the second one empty.
  size_t reads;                        // read requests, the one that ends the phase included
  std::vector<uint32_t> write_chunks;  // blocks carried by each write request
};

class NandGeometryTest : public NandStepTest, public ::testing::WithParamInterface<Geometry> {};

TEST_P(NandGeometryTest, BacksUpAndRewritesEveryBlockInChunksOf128) {
  const Geometry& g = GetParam();
  Open(g.blocks, g.block_size);

  VerifyRepairNand(backup());

  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before_) << "NAND changed by the step";
  EXPECT_EQ(ReadFileBytes(backup()), nand_before_);
  EXPECT_FALSE(std::filesystem::exists(backup() + ".part"));

  auto reads = spy_->Invokes("zelFWSysNandRead");
  // ASSERT stops here on a wrong count, so reads.back() below has an element to refer to.
  ASSERT_EQ(reads.size(), g.reads);
  for (size_t i = 0; i < reads.size(); ++i) {
    ASSERT_EQ(reads[i]->in.size(), 9u);
    // Every request asks for a full 128 blocks, even past the end of the NAND; the unit shortens
    // the reply, not the step the request.
    EXPECT_EQ(WordAt(reads[i]->in, 0), i * 128);
    EXPECT_EQ(WordAt(reads[i]->in, 1), 128u);
  }
  // With 300 blocks of 512 bytes the last reply holds 44 * 512 = 22528 bytes; with 256 blocks it
  // holds none.
  EXPECT_EQ(reads.back()->out_size, g.blocks % 128 * g.block_size);

  std::vector<uint32_t> chunks;
  uint32_t first = 0;
  for (const InvokeRecord* w : spy_->Invokes("zelFWSysNandWrite")) {
    // Each write has to start where the previous one ended, which rules out gaps and overlaps
    // between chunks.
    EXPECT_EQ(WordAt(w->in, 0), first);
    chunks.push_back(WordAt(w->in, 1));
    // Two words, first block and count, come before the data. Unlike a read, a write names the
    // true count, so the tail of 300 blocks is sent as 44.
    EXPECT_EQ(w->in.size(), 8 + size_t{chunks.back()} * g.block_size);
    first += chunks.back();
  }
  EXPECT_EQ(chunks, g.write_chunks);

  EXPECT_THAT(sink_.StepStates(1), ElementsAre(StepIconKind::Running, StepIconKind::Done));
  EXPECT_EQ(sink_.StatusTexts().back(), Text(text_id::kReady));
  EXPECT_EQ(Details().back(), "");
  EXPECT_EQ(spy_->invokes.back().function, "zelFWSysNandMount");
  EXPECT_EQ(ProgressTotal(), 4ull * g.blocks);
  // the format's share is counted in whole percent of N blocks
  if (g.blocks >= 100) {
    EXPECT_EQ(sink_.Positions(ProgressBar::Overall).back(), 100);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, NandGeometryTest,
    ::testing::Values(Geometry{256, 512, 3, {128, 128}},        // multiple of 128: one empty reply
                      Geometry{300, 512, 3, {128, 128, 44}},    // the last reply carries 44
                      Geometry{1, 2048, 1, {1}}, Geometry{128, 64, 2, {128}}));

// With zero polls the unit answers the starting request with the final result. The sleep count is
// taken after Open so that only the step's own waits are compared.
TEST_F(NandStepTest, ScanAndFormatThatFinishAtOnceAreNotPolled) {
  Open(200, 512, /*scan_polls=*/0, /*format_polls=*/0);
  uint64_t sleeps = clock_.sleeps();

  VerifyRepairNand(backup());

  EXPECT_EQ(clock_.sleeps(), sleeps);
  EXPECT_EQ(spy_->Invokes("zelFWSysNandScan").size(), 1u);
  EXPECT_EQ(spy_->Invokes("zelFWSysNandFormat").size(), 1u);
  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before_);
}

TEST_F(NandStepTest, PollsEvery500MsThroughTheClock) {
  Open(200, 512, /*scan_polls=*/4, /*format_polls=*/6);
  uint64_t slept = clock_.slept_ms();
  uint64_t sleeps = clock_.sleeps();

  VerifyRepairNand(backup());

  // Every poll costs one sleep, and the starting request costs none: 4 scan polls and 6 format
  // polls make 10 sleeps, or 5000 ms on the test clock.
  EXPECT_EQ(clock_.sleeps() - sleeps, 4u + 6u);
  EXPECT_EQ(clock_.slept_ms() - slept, 500u * 10);
  auto scans = spy_->Invokes("zelFWSysNandScan");
  ASSERT_EQ(scans.size(), 5u);
  // The first word tells a start (0) from a poll (1), so 4 polls show up as 5 scan requests.
  EXPECT_EQ(WordAt(scans[0]->in, 0), 0u);
  EXPECT_EQ(WordAt(scans[1]->in, 0), 1u);
}

TEST_F(NandStepTest, FormatPhasesShowEachTextAsTheUnitReportsThem) {
  // six polls: phase 0 up to poll 2, phase 1 at polls 3 and 4, phase 2 at 5 and 6
  Open(200, 512, /*scan_polls=*/0, /*format_polls=*/6);

  VerifyRepairNand(backup());

  std::vector<std::string> format_details;
  bool in_format = false;
  for (const auto& text : Details()) {
    // Collecting starts at the first format text and stops at the first writing text. Both checks
    // run before the push, so the starting text is kept and the ending one is not.
    if (text == Text(text_id::kFormattingNandDetail)) in_format = true;
    if (text.rfind("Writing", 0) == 0 || text == FormatText(Text(text_id::kWritingNandBlock), 0u, 200u)) in_format = false;
    if (in_format) format_details.push_back(text);
  }
  // Six polls leave only four texts: a phase that lasts several polls appears once, and the
  // percentage appears only in the last phase, at 50 and 100.
  EXPECT_THAT(format_details, ElementsAre(Text(text_id::kFormattingNandDetail), Text(text_id::kErasingNand), FormatText(Text(text_id::kFormattingNandPercent), 50u),
                                          FormatText(Text(text_id::kFormattingNandPercent), 100u)));
}

// While the unit scans and formats on its own the bars stand still: the
// front ends are told that it is still working, every ten seconds of the
// clock, and the line goes when the phase is over.
TEST_F(NandStepTest, ScanAndFormatSayTheUnitIsStillWorking) {
  // 45 polls of 500 ms: 22.5 s of scan; 24 polls: 12 s of format
  Open(200, 512, /*scan_polls=*/45, /*format_polls=*/24);

  VerifyRepairNand(backup());

  auto scan = [](uint32_t s) { return FormatText(Text(text_id::kNandScanStillWorking), s / 60, s % 60); };
  auto format = [](uint32_t s) { return FormatText(Text(text_id::kNandFormatStillWorking), s / 60, s % 60); };
  EXPECT_THAT(sink_.UnitWorkingTexts(), ElementsAre(scan(0), scan(10), scan(20), "", format(0), format(10), ""));
}

TEST_F(NandStepTest, AScanOrFormatThatEndsAtOnceOnlyFlashesTheLine) {
  Open(200, 512, /*scan_polls=*/0, /*format_polls=*/0);
  VerifyRepairNand(backup());
  EXPECT_THAT(sink_.UnitWorkingTexts(),
              ElementsAre(FormatText(Text(text_id::kNandScanStillWorking), 0u, 0u), "",
                          FormatText(Text(text_id::kNandFormatStillWorking), 0u, 0u), ""));
}

TEST_F(NandStepTest, ScanThatFailsAtOnceEndsTheStepBeforeTheFormat) {
  sim::SimUnitConfig config = Config({});
  config.scan_polls = 0;
  config.bad_blocks = {5};
  Open(config);

  try {
    VerifyRepairNand(backup());
    // FAIL records the failure and returns from the test; it throws nothing, so the catch below
    // does not see it.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Error in NAND");
  }
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandFormat").empty());
  EXPECT_EQ(ReadFileBytes(unit_dir() / "nand.img"), nand_before_);
  EXPECT_EQ(ReadFileBytes(backup()), nand_before_) << "the backup of the read phase stays";
}

TEST_F(NandStepTest, FormatThatFailsAtOnceWritesNothingBack) {
  sim::SimUnitConfig config = Config({});
  config.scan_polls = 0;
  config.format_polls = 0;
  config.format_status = 1117;
  Open(config);

  // The inner catch checks the message and rethrows, because EXPECT_THROW must still see the Error
  // leave the block.
  EXPECT_THROW(
      {
        try {
          VerifyRepairNand(backup());
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Error while formatting NAND");
          throw;
        }
      },
      Error);
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandWrite").empty());
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandMount").empty());
}

TEST_F(NandStepTest, ShortBackupFailsWithoutSendingBytesThatWereNotRead) {
  Open(300, 512);
  // the backup loses its tail between the read phase and the write-back
  spy_->before_invoke = [&](const InvokeRecord& r) {
    // A first word of 0 picks the request that starts the format, so the file is cut once, after
    // the backup is complete. It keeps 200 of its 300 blocks.
    if (r.function == "zelFWSysNandFormat" && WordAt(r.in, 0) == 0)
      std::filesystem::resize_file(backup(), 200 * 512);
  };

  try {
    VerifyRepairNand(backup());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Fail write NAND");
  }
  auto writes = spy_->Invokes("zelFWSysNandWrite");
  // Blocks 0 to 127 are still whole and are sent. The second chunk needs blocks up to 255 but
  // finds only 72 of its 128, so it must fail before a request goes out.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(std::string(writes[0]->in.begin() + 8, writes[0]->in.end()), nand_before_.substr(0, 128 * 512));
}

TEST_F(NandStepTest, FailedReadKeepsThePreviousBackup) {
  sim::SimUnitConfig config = Config({});
  // The 31 given here comes back in hexadecimal in the message, as 1f.
  config.faults.push_back({sim::SimOp::Invoke, 3, 31});  // umount, read, then the second read fails
  WriteFileBytes(backup(), "backup of an earlier run");
  Open(config);

  try {
    VerifyRepairNand(backup());
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Fail call remote function zelFWSysNandRead Error=1f");
  }
  // A failed read phase must leave the old file as it was, and the partial .part file must be
  // gone.
  EXPECT_EQ(ReadFileBytes(backup()), "backup of an earlier run");
  EXPECT_FALSE(std::filesystem::exists(backup() + ".part"));
}

// An empty reply normally means the end of the NAND. Here it comes after 128 of 300 blocks, and
// formatting on the strength of such a backup would lose the other 172.
TEST_F(NandStepTest, UnitThatDeliversFewerBlocksThanItHasIsNotFormatted) {
  Open(300, 512);
  std::vector<uint8_t> none;
  spy_->after_invoke = [&](const InvokeRecord& r, uint32_t* size, uint8_t** out) {
    if (r.function == "zelFWSysNandRead" && WordAt(r.in, 0) == 128) *size = 0;  // ends the phase early
  };

  EXPECT_THROW(VerifyRepairNand(backup()), Error);
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandScan").empty());
  EXPECT_TRUE(spy_->Invokes("zelFWSysNandFormat").empty());
  EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(NandStepTest, ZeroGeometryEndsTheStepBeforeAnyTransfer) {
  for (auto [blocks, size] : {std::pair{0u, 2048u}, std::pair{256u, 0u}}) {
    SCOPED_TRACE(blocks);
    // The unit is opened in the first round only; the second reuses it, so the recorded requests
    // are cleared to keep the count of two below exact.
    if (!rapi_) Open(256, 2048);
    spy_->invokes.clear();
    // The unmount reply carries the block count and the block size as little-endian words. Two
    // bytes of each are enough here: 2048 becomes 00 08.
    std::vector<uint8_t> reply(8, 0);
    reply[0] = static_cast<uint8_t>(blocks);
    reply[1] = static_cast<uint8_t>(blocks >> 8);
    reply[4] = static_cast<uint8_t>(size);
    reply[5] = static_cast<uint8_t>(size >> 8);
    spy_->after_invoke = [&](const InvokeRecord& r, uint32_t* out_size, uint8_t** out) {
      if (r.function == "zelFWSysNandUmount") {
        *out = reply.data();
        *out_size = 8;
      }
    };
    try {
      VerifyRepairNand(backup());
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("Invalid NAND geometry"));
    }
    // the unmount, then the mount that gives the unit its NAND back
    ASSERT_EQ(spy_->invokes.size(), 2u);
    EXPECT_EQ(spy_->invokes[1].function, "zelFWSysNandMount");
    EXPECT_FALSE(std::filesystem::exists(backup()));
  }
}

TEST_F(NandStepTest, ScanOrFormatThatNeverEndsIsGivenUpAfterThePollLimit) {
  Open(200, 512, /*scan_polls=*/50, /*format_polls=*/6);
  try {
    VerifyRepairNand(backup(), NandLimits{10});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "NAND scan still busy after 10 polls");
  }
  // One starting request and the 10 polls allowed; the scan would have needed 50.
  EXPECT_EQ(spy_->Invokes("zelFWSysNandScan").size(), 11u);
  // 7200 polls of 500 ms each make 3,600,000 ms.
  EXPECT_EQ(NandLimits{}.max_polls * 500u, 3600u * 1000u) << "the default is one hour of polls";
}

}  // namespace
}  // namespace zelfw::testing
