// The NAND functions of the simulated unit on nand.img: the whole backup,
// scan, format and write-back cycle, and the ways it can fail.
#include "sim/sim_bytes.h"
#include "sim/sim_errors.h"
#include "sim/sim_nand.h"
#include "sim/sim_state.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw::sim::testing {
namespace {

using zelfw::testing::SimUnitTest;

// Runs the NAND functions on a unit of 300 blocks of 64 bytes. Make opens the unit and uploads the
// library, and the NAND must then be unmounted before raw access is accepted. Requests and status
// answers are little-endian words, with block data appended to a write request. Scan and format
// are started with the word 0 and polled with the word 1, which Polls collects into a list of
// replies. Call returns a failure as an answer too, so tests compare successes and refusals in the
// same way.
constexpr const char* kLibrary = "\\FW00A1.tmp";
constexpr uint32_t kBlocks = 300;  // the fixture's geometry
constexpr uint32_t kBlockSize = 64;

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) { return LeWords(words); }

std::vector<uint32_t> AsWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words;
  // Adding to i, rather than subtracting from the unsigned size, keeps an empty answer from
  // wrapping around. One to three trailing bytes are dropped.
  for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    words.push_back(LoadLe32(&bytes[i]));
  return words;
}

std::string Pattern(uint32_t first, uint32_t count) {
  std::string bytes;
  for (uint32_t b = first; b < first + count; ++b) bytes += SimNandPattern(b, kBlockSize);
  return bytes;
}

class SimNandTest : public SimUnitTest {
 protected:
  // ASSERT_EQ needs a void function and leaves just this helper when it fails, not the calling
  // test.
  void Make(const std::function<void(SimUnitConfig&)>& change = {}) {
    OpenUnit(change);
    ASSERT_EQ(Put(kLibrary, "MZ"), 0u);
  }

  // The answer, or the Win32 error as the one word of a failed call.
  std::vector<uint8_t> Call(const std::string& function, const std::vector<uint8_t>& in = {}) {
    uint32_t size = 0;
    uint8_t* out = nullptr;
    // The marker in the upper half sets an error apart from ordinary words: error 5 comes back as
    // 0xDEAD0005.
    if (api().Invoke(kLibrary, function, static_cast<uint32_t>(in.size()), in.empty() ? nullptr : in.data(), &size,
                     &out) != 0)
      return Words({0xDEAD0000u | api().GetLastError()});
    // Copies the answer, because the unit's buffer stays valid only until the next call.
    return {out, out + size};
  }
  // Asks for 128 blocks even near the end, where the unit answers with fewer. A failure would show
  // up as the four bytes of the error word.
  std::string Read(uint32_t first) {
    std::vector<uint8_t> request = Words({first, 128});
    request.push_back(0);
    std::vector<uint8_t> reply = Call("zelFWSysNandRead", request);
    return {reply.begin(), reply.end()};
  }
  // Returns one reply more than the number of polls, since the reply to the start comes first.
  std::vector<std::vector<uint32_t>> Polls(const char* function, int polls) {
    std::vector<std::vector<uint32_t>> replies{AsWords(Call(function, Words({0})))};
    for (int i = 0; i < polls; ++i) replies.push_back(AsWords(Call(function, Words({1}))));
    return replies;
  }
  // The count is derived from the data length, so two blocks make a request of 8 + 128 = 136
  // bytes. Requests whose count and length disagree have to be built by hand.
  std::vector<uint8_t> WriteRequest(uint32_t first, const std::string& blocks) {
    std::vector<uint8_t> request = Words({first, static_cast<uint32_t>(blocks.size() / kBlockSize)});
    request.insert(request.end(), blocks.begin(), blocks.end());
    return request;
  }
};

TEST_F(SimNandTest, ABackupScanFormatAndWriteBackCycle) {
  Make();
  EXPECT_EQ(AsWords(Call("zelFWSysNandUmount")), (std::vector<uint32_t>{kBlocks, kBlockSize}));
  EXPECT_FALSE(ReadSimUnitState(unit_dir()).nand_mounted);

  // reads deliver 128 blocks while there are, then the rest, then nothing
  std::string backup = Read(0) + Read(128);
  EXPECT_EQ(Read(256).size(), 44u * kBlockSize);
  backup += Read(256);
  EXPECT_EQ(Read(300), "");
  EXPECT_EQ(backup, Pattern(0, kBlocks));

  // N, block reached, status: three polls pending, then done
  EXPECT_EQ(Polls("zelFWSysNandScan", 4),
            (std::vector<std::vector<uint32_t>>{
                {300, 0, 997}, {300, 100, 997}, {300, 200, 997}, {300, 300, 0}, {300, 300, 0}}));

  // phase, percentage, status over six polls
  EXPECT_EQ(Polls("zelFWSysNandFormat", 6),
            (std::vector<std::vector<uint32_t>>{
                {0, 0, 997}, {0, 0, 997}, {0, 0, 997}, {1, 0, 997}, {1, 0, 997}, {2, 50, 997}, {2, 100, 0}}));
  EXPECT_EQ(Read(0), std::string(128 * kBlockSize, '\xFF')) << "a format erases every block";

  for (uint32_t first = 0; first < kBlocks; first += 128) {
    // The three rounds write 128, 128 and 44 blocks, the last being 300 - 256.
    uint32_t count = std::min(128u, kBlocks - first);
    EXPECT_EQ(Call("zelFWSysNandWrite", WriteRequest(first, backup.substr(first * kBlockSize, count * kBlockSize))),
              std::vector<uint8_t>{});
  }
  EXPECT_EQ(Read(0) + Read(128) + Read(256), Pattern(0, kBlocks));
  EXPECT_EQ(Call("zelFWSysNandMount"), std::vector<uint8_t>{});
  EXPECT_TRUE(ReadSimUnitState(unit_dir()).nand_mounted);
}

TEST_F(SimNandTest, AMountedNandRefusesRawAccess) {
  Make();
  // Make leaves the NAND mounted, and no unmount precedes these calls.
  EXPECT_EQ(AsWords(Call("zelFWSysNandRead", Words({0, 128}))), std::vector<uint32_t>{0xDEAD0000u | kErrorBusy});
  EXPECT_EQ(AsWords(Call("zelFWSysNandScan", Words({0}))), std::vector<uint32_t>{0xDEAD0000u | kErrorBusy});
}

TEST_F(SimNandTest, ABadBlockFailsTheScanWhereItIs) {
  // Block 9999 lies outside the 300 blocks and has no effect on the scan.
  Make([](SimUnitConfig& c) { c.bad_blocks = {150, 9999}; });
  Call("zelFWSysNandUmount");
  // The first poll stops at 100, short of the bad block. The second would reach 200 but ends at
  // 150 with the error.
  EXPECT_EQ(Polls("zelFWSysNandScan", 2),
            (std::vector<std::vector<uint32_t>>{{300, 0, 997}, {300, 100, 997}, {300, 150, kErrorIoDevice}}));
}

TEST_F(SimNandTest, WithoutPollsScanAndFormatAnswerAtOnce) {
  Make([](SimUnitConfig& c) {
    c.scan_polls = 0;
    c.format_polls = 0;
    c.format_status = 5;
  });
  Call("zelFWSysNandUmount");
  // With no polls configured, the reply to the start is already the final one.
  EXPECT_EQ(AsWords(Call("zelFWSysNandScan", Words({0}))), (std::vector<uint32_t>{300, 300, 0}));
  EXPECT_EQ(AsWords(Call("zelFWSysNandFormat", Words({0}))), (std::vector<uint32_t>{2, 100, 5}));
  EXPECT_EQ(Read(0), Pattern(0, 128)) << "a failed format erases nothing";
}

TEST_F(SimNandTest, MalformedRequestsAreRefused) {
  Make();
  // Unmounting first rules out the busy error as the cause of the refusals.
  Call("zelFWSysNandUmount");
  const uint32_t invalid = 0xDEAD0000u | kErrorInvalidParameter;
  const std::string two = Pattern(0, 2);
  struct Case {
    const char* what;
    const char* function;
    std::vector<uint8_t> request;
  } cases[] = {
      {"no blocks", "zelFWSysNandWrite", WriteRequest(0, "")},
      {"count and length differ", "zelFWSysNandWrite", Words({0, 3, 0})},
      {"past the last block", "zelFWSysNandWrite", WriteRequest(299, two)},
      {"read of more than 128 blocks", "zelFWSysNandRead", Words({0, 129})},
      {"short read request", "zelFWSysNandRead", Words({0})},
      {"state before a start", "zelFWSysNandFormat", Words({1})},
      {"unknown request", "zelFWSysNandScan", Words({7})},
  };
  for (const Case& c : cases) EXPECT_EQ(AsWords(Call(c.function, c.request)), std::vector<uint32_t>{invalid}) << c.what;
  // Covers block 299, which the refused write named first, to show that it was not written in
  // part.
  EXPECT_EQ(Read(298), Pattern(298, 2));
}

}  // namespace
}  // namespace zelfw::sim::testing
