// CopyFileToUnit against a simulated unit.
#include <unistd.h>

#include <filesystem>

#include "device/remote_files.h"
#include "platform/base/error.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw {
namespace {

using testing::SimUnitTest;

// Gives bytes that depend on their position. The i / 7 term keeps the sequence from repeating
// every 256 bytes: byte 0 is 0, but byte 256 is 33536 + 36, which leaves 36 after the mask. Blocks
// differ too: with 98304-byte blocks the second one starts with 219, so a swapped or repeated
// block shows up in a comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

class CopyToUnitTest : public SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
  }
  // Finds the rate entries by the first six characters of their template. This works only while no
  // placeholder falls within those six characters, since the log holds the filled-in text.
  std::vector<std::string> RateLines() const {
    std::vector<std::string> out;
    const std::string prefix = Text(text_id::kCopyRate).substr(0, 6);
    for (const std::string& entry : sink_.LogEntries())
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
    return out;
  }
  // An empty result means that the copy returned normally.
  std::string CopyError(const std::string& source, const std::string& target) {
    try {
      CopyFileToUnit(*rapi_, source, target);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(CopyToUnitTest, CopiesInBlocksWithProgressAfterEveryWrite) {
  const std::string bytes = Pattern(2 * kCopyBufferSize + 1000);
  const std::string source = PutPcFile("big.bin", bytes);
  // The overall bar needs the total before the copy starts. The sink is cleared afterwards so that
  // the positions checked below come from the copy alone.
  ResetProgress(bytes.size());
  sink_.Clear();

  CopyFileToUnit(*rapi_, source, "\\HDD\\big.bin");

  EXPECT_EQ(UnitBytes("\\HDD\\big.bin"), bytes);
  // three writes, then the reset of the phase bar
  EXPECT_EQ(sink_.Positions(ProgressBar::Phase), (std::vector<int>{49, 99, 100, 0}));
  EXPECT_EQ(sink_.Positions(ProgressBar::Overall), (std::vector<int>{49, 99, 100, 100}));
  EXPECT_EQ(RateLines().size(), 3u);
  // no time passed: 96 KiB in the one added millisecond
  EXPECT_EQ(RateLines().front(), FormatText(Text(text_id::kCopyRate), 49u, uint64_t{96000}));
  EXPECT_EQ(sink_.DetailTexts(), (std::vector<std::string>{source, ""}));
}

TEST_F(CopyToUnitTest, RateCountsTheElapsedMillisecondsPlusOne) {
  const std::string source = PutPcFile("a.bin", Pattern(kCopyBufferSize));
  // The hook runs before the write is forwarded, and nullopt lets the unit carry it out as usual,
  // so only the clock is affected.
  spy_->write = [&](int, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
    clock_.Advance(999);  // the write takes 999 ms: 96 KiB / 1 s
    return std::nullopt;
  };
  CopyFileToUnit(*rapi_, source, "\\HDD\\a.bin");
  ASSERT_EQ(RateLines().size(), 1u);
  EXPECT_EQ(RateLines()[0], FormatText(Text(text_id::kCopyRate), 100u, uint64_t{96}));
}

TEST_F(CopyToUnitTest, EmptySourceGivesEmptyTargetWithoutProgressInTheLoop) {
  const std::string source = PutPcFile("empty.bin", "");
  CopyFileToUnit(*rapi_, source, "\\HDD\\empty.bin");
  EXPECT_TRUE(UnitHas("\\HDD\\empty.bin"));
  EXPECT_EQ(UnitBytes("\\HDD\\empty.bin"), "");
  EXPECT_TRUE(RateLines().empty());
}

TEST_F(CopyToUnitTest, ReadOnlyTargetIsReplaced) {
  PutUnitFile("\\HDD\\ro.bin", "old");
  // Asserted, because with a writable target the test would pass without trying the read-only
  // case.
  ASSERT_TRUE(rapi_->Api().SetFileAttributesW("\\HDD\\ro.bin", kFileAttributeReadOnly));
  CopyFileToUnit(*rapi_, PutPcFile("ro.bin", "new"), "\\HDD\\ro.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\ro.bin"), "new");
}

TEST_F(CopyToUnitTest, MissingDirectoryChainIsCreatedOutermostFirst) {
  CopyFileToUnit(*rapi_, PutPcFile("f.bin", "x"), "\\HDD\\a\\b\\c\\f.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\a\\b\\c\\f.bin"), "x");
  std::vector<std::string> made;
  // The spy records a call before forwarding it, so failed attempts are listed too: five calls for
  // three folders. The 17 characters skipped are the call name and its space.
  for (const std::string& call : spy_->calls)
    if (call.rfind("CreateDirectoryW ", 0) == 0) made.push_back(call.substr(17));
  // c and b fail with error 3 and recurse; then a, b and c are made in order
  EXPECT_EQ(made, (std::vector<std::string>{"\\HDD\\a\\b\\c", "\\HDD\\a\\b", "\\HDD\\a",
                                            "\\HDD\\a\\b", "\\HDD\\a\\b\\c"}));
}

TEST_F(CopyToUnitTest, FailuresCarryTheirTexts) {
  const std::string source = PutPcFile("f.bin", Pattern(3 * kCopyBufferSize));
  std::filesystem::create_directories(HostPath("\\HDD\\dir"));

  EXPECT_EQ(CopyError(PcPath("missing.bin"), "\\HDD\\f.bin"), "Couldn't copy file from PC (2)\n");
  // a folder on the unit cannot be opened as a file
  EXPECT_EQ(CopyError(source, "\\HDD\\dir"), "Couldn't copy file to unit (5)\n");

  // Refuses the open with the error that normally leads to creating the parent folders. This path
  // has no folder above it but the root, so that recovery has nothing to create and fails with its
  // own text.
  spy_->create = [](const std::string& path, uint32_t, uint32_t) -> std::optional<uint32_t> {
    if (path == "\\root.bin") return kErrorPathNotFound;
    return std::nullopt;
  };
  EXPECT_EQ(CopyError(source, "\\root.bin"), "Couldn't create directory");
}

TEST_F(CopyToUnitTest, FullVolumeFailsTheWrite) {
  // The link is closed while the configuration is rewritten, and the new link then works with the
  // changed volume size.
  Unlink();
  sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
  // Leaves at most 4096 bytes beyond the existing Unit.xml, too little for the 10000 bytes copied
  // below.
  config.hdd_size = 4096 + UnitBytes("\\HDD\\APP\\Unit.xml").size();
  sim::WriteSimUnitConfig(unit_dir(), config);
  Link();
  EXPECT_EQ(CopyError(PutPcFile("f.bin", Pattern(10000)), "\\HDD\\f.bin"),
            "Fail when write to file: 0x70");
}

TEST_F(CopyToUnitTest, WriteThatTakesNothingEndsTheCopy) {
  spy_->write = [](int nth, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
    // For a non-zero result the spy sets the last error to 0, which is why the text ends in 0x0.
    // Without a stop here, a loop that keeps sending the rest of a block would never end.
    if (nth == 2) return std::pair{1, 0u};  // success, but no byte taken
    return std::nullopt;
  };
  EXPECT_EQ(CopyError(PutPcFile("f.bin", Pattern(3 * kCopyBufferSize)), "\\HDD\\f.bin"),
            "Fail when write to file: 0x0");
}

TEST_F(CopyToUnitTest, PartialWritesAreContinuedUntilTheBlockIsOut) {
  const std::string bytes = Pattern(kCopyBufferSize + 500);
  // The unit reports success with fewer bytes than it was offered, so the copy must go on from the
  // byte where the unit stopped. Pattern makes a wrong offset visible in the final comparison.
  spy_->take = [](uint32_t count) { return std::min<uint32_t>(count, 40000); };
  CopyFileToUnit(*rapi_, PutPcFile("f.bin", bytes), "\\HDD\\f.bin");
  EXPECT_EQ(UnitBytes("\\HDD\\f.bin"), bytes);
  // 40000 + 40000 + 18304 of the first block, then 500: progress after each
  EXPECT_EQ(RateLines().size(), 4u);
}

TEST_F(CopyToUnitTest, FailedPcReadFailsTheCopy) {
  // reading address 0 of the process's own memory fails with EIO
  EXPECT_EQ(CopyError("/proc/self/mem", "\\HDD\\mem.bin"), "Couldn't copy file from PC (45d)\n");
}

TEST_F(CopyToUnitTest, TargetThatCannotBeOpenedAfterwardsIsNotCopied) {
  spy_->create = [](const std::string& path, uint32_t access,
                    uint32_t) -> std::optional<uint32_t> {
    // Only the open for reading is refused. The open for writing and the write go through, so the
    // failure comes from the check that reopens the target after the copy.
    if (path == "\\HDD\\f.bin" && access == kGenericRead) return kErrorFileNotFound;
    return std::nullopt;
  };
  EXPECT_EQ(CopyError(PutPcFile("f.bin", "x"), "\\HDD\\f.bin"), "File not copied");
}

TEST_F(CopyToUnitTest, SizesPast4GiBGiveTruePercentages) {
  // a sparse 4 GiB + 1 MiB source; the copy is stopped after its first block
  const std::string source = PcPath("huge.bin");
  { testing::WriteFileBytes(source, ""); }
  // Growing the file with truncate stores no data, so the test needs no 4 GiB of disk space.
  ASSERT_EQ(::truncate(source.c_str(), (4ll << 30) + (1 << 20)), 0);
  spy_->write = [](int nth, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
    // A result of 0 makes the spy report a full disk, hence the 0x70 below. The first write went
    // through, which leaves exactly one rate line to check.
    if (nth == 2) return std::pair{0, 0u};
    return std::nullopt;
  };
  EXPECT_EQ(CopyError(source, "\\HDD\\huge.bin"), "Fail when write to file: 0x70");
  // 96 KiB of 4 GiB is 0 %, not the 9 % of the low 32 bits of the size
  EXPECT_EQ(RateLines(), (std::vector<std::string>{FormatText(Text(text_id::kCopyRate), 0u, uint64_t{96000})}));
}

}  // namespace
}  // namespace zelfw
