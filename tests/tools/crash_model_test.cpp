// The crash-state explorer's persistence model: which files a power cut may
// leave after a recorded sequence of operations.
#include "tools/crash_states/crash_model.h"

#include <gmock/gmock.h>

#include <set>

namespace zelfw::crash {
namespace {

RecordedOp Op(RecordOp kind, std::string path, std::string path2 = "", int64_t offset = 0, std::string data = "") {
  return {kind, 1, std::move(path), std::move(path2), offset, std::move(data)};
}

RecordedOp Write(std::string path, int64_t offset, std::string data) {
  return Op(kOpWrite, std::move(path), "", offset, std::move(data));
}

bool InUnit(const std::string& path) { return path.starts_with("unit"); }
bool IsLog(const std::string& path) { return path == "log"; }

// A last step of the unit's, so that the states at the end are told apart
// from the same files at an earlier point (which States() leaves out).
std::vector<RecordedOp> WithUnitStep(std::vector<RecordedOp> ops) {
  ops.push_back(Write("unit/step", 0, "x"));
  return ops;
}

// What a file holds in every crash state at the recording's end ("-" when
// it is not there), and at every point when all_points.
std::set<std::string> Outcomes(const Tree& initial, const std::vector<RecordedOp>& recorded, const std::string& file,
                               bool all_points = true) {
  const std::vector<RecordedOp> ops = WithUnitStep(recorded);
  CrashModel model(initial, ops, InUnit, IsLog);
  std::set<std::string> seen;
  for (const CrashState& s : model.States()) {
    if (!all_points && s.point != ops.size()) continue;
    const Tree tree = model.Build(s, InUnit(file));
    auto it = tree.find(file);
    seen.insert(it == tree.end() || !it->second ? "-" : *it->second);
  }
  return seen;
}

const Tree kFolderWithOld = {{"d", std::nullopt}, {"d/f", "old"}};

// A file replaced by a rename: without an fsync of the new file before the
// rename, a crash may leave the name on the disk and the data not.
TEST(CrashModelTest, ARenameOverAFileMayReachTheDiskBeforeTheDataItCarries) {
  const std::vector<RecordedOp> unsynced = {Op(kOpCreate, "d/f.tmp"), Write("d/f.tmp", 0, "new"),
                                            Op(kOpRename, "d/f.tmp", "d/f")};
  EXPECT_THAT(Outcomes(kFolderWithOld, unsynced, "d/f"), ::testing::Contains(""));

  std::vector<RecordedOp> synced = unsynced;
  synced.insert(synced.begin() + 2, Op(kOpSync, "d/f.tmp"));
  EXPECT_EQ(Outcomes(kFolderWithOld, synced, "d/f"), (std::set<std::string>{"old", "new"}));

  // the folder's fsync puts the rename itself on the disk
  synced.push_back(Op(kOpSyncFolder, "d"));
  EXPECT_EQ(Outcomes(kFolderWithOld, synced, "d/f", false), (std::set<std::string>{"new"}));
}

// Name operations reach the disk in their order: a later one never without
// an earlier one. An fsync of a file puts none of them there.
TEST(CrashModelTest, NamesReachTheDiskInTheirOrderAndOnlyAFolderSyncForcesThem) {
  const Tree initial = {{"d", std::nullopt}, {"d/a", "a"}};
  const std::vector<RecordedOp> ops = WithUnitStep(
      {Op(kOpRename, "d/a", "d/b"), Op(kOpCreate, "d/c"), Write("d/c", 0, "c"), Op(kOpSync, "d/c")});
  CrashModel model(initial, ops, InUnit, IsLog);
  bool c_without_b = false, c_lost_at_end = false;
  for (const CrashState& s : model.States()) {
    const Tree tree = model.Build(s, false);
    c_without_b = c_without_b || (tree.count("d/c") && !tree.count("d/b"));
    c_lost_at_end = c_lost_at_end || (s.point == ops.size() && !tree.count("d/c"));
  }
  EXPECT_FALSE(c_without_b);
  EXPECT_TRUE(c_lost_at_end);
}

// Data reaches the disk page by page: two appends in one page are never
// split, a write over three pages may be torn after its first or second page
// or keep only its last, and an fsync makes the file whole.
TEST(CrashModelTest, UnsyncedWritesAreLostOrTornAtPageBoundariesButNeverSplitInsideAPage) {
  const Tree initial = {{"d", std::nullopt}, {"d/j", ""}};
  const std::vector<RecordedOp> appends = {Write("d/j", 0, "first "), Write("d/j", 6, "second")};
  EXPECT_EQ(Outcomes(initial, appends, "d/j"), (std::set<std::string>{"", "first ", "first second"}));

  const std::string big = std::string(4096, 'a') + std::string(4096, 'b') + std::string(100, 'c');
  const std::set<std::string> torn = Outcomes(initial, {Write("d/j", 0, big)}, "d/j");
  EXPECT_THAT(torn, ::testing::IsSupersetOf({std::string(), big, big.substr(0, 4096), big.substr(0, 8192),
                                             std::string(8192, '\0') + std::string(100, 'c')}));
  EXPECT_EQ(Outcomes(initial, {Write("d/j", 0, big), Op(kOpSync, "d/j")}, "d/j", false), (std::set<std::string>{big}));
}

// The unit does not lose power with the PC: its files hold every operation.
TEST(CrashModelTest, TheUnitsFilesKeepEverythingDoneToThem) {
  const Tree initial = {{"unit", std::nullopt}, {"unit/f", "old"}};
  const std::vector<RecordedOp> ops = {Op(kOpCreate, "unit/f.tmp"), Write("unit/f.tmp", 0, "new"),
                                       Op(kOpRename, "unit/f.tmp", "unit/f")};
  EXPECT_EQ(Outcomes(initial, ops, "unit/f", false), (std::set<std::string>{"new"}));
}

}  // namespace
}  // namespace zelfw::crash
