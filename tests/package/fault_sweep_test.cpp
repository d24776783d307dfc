// A fault at each remote operation of a run of a small transactional package
// leaves every file it touches either as it was or as the package makes it.
#include <filesystem>

#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

struct Expected {
  const char* unit_path;
  std::optional<std::string> old_bytes;  // nullopt: absent
  std::optional<std::string> new_bytes;
};

// One package with one transaction touches the four files in files_. PrepareUnit builds a unit in
// the old state, the test runs the package on it, and State reads back what became of each file.
class FaultSweepTest : public testing::PackageTest {
 protected:
  void SetUp() override {
    options_.nand_blocks = 8;
    options_.nand_block_size = 512;
    PackageTest::SetUp();
    PutPcFile("payload/a.bin", new_a_);
    PutPcFile("payload/n.bin", "new file");
    // Unit.xml is read from the unit that the base SetUp made and must come through unchanged, so
    // it has the same bytes as old and as new.
    const std::string model_file = UnitBytes("\\HDD\\APP\\Unit.xml");
    files_ = {
        {"\\HDD\\APP\\a.bin", "old a", new_a_},
        {"\\HDD\\NEW\\SUB\\n.bin", std::nullopt, "new file"},
        {"\\HDD\\APP\\gone.bin", "gone", std::nullopt},
        {"\\HDD\\APP\\Unit.xml", model_file, model_file},
    };
  }

  // A fresh unit holding the old files, linked with a fault at the nth remote
  // operation (0: none). Answers false when the link could not be opened.
  bool PrepareUnit(uint64_t nth) {
    Unlink();
    sink_.Clear();
    spy_->calls.clear();
    unit_name_ = "unit-" + std::to_string(nth);
    sim::SimUnitConfig config = Config(options_);
    if (nth) config.faults = {{std::nullopt, nth, 31}};
    MakeUnit(config);
    PutUnitFile("\\HDD\\APP\\a.bin", "old a");
    PutUnitFile("\\HDD\\APP\\gone.bin", "gone");
    // Counting starts here, so the total that the sweep loops up to covers linking, the attribute
    // call and the package run.
    spy_->operations = 0;
    try {
      Link();
      // may meet the fault itself: a.bin then stays writable
      rapi_->Api().SetFileAttributesW("\\HDD\\APP\\a.bin", kFileAttributeReadOnly);
    } catch (const Error&) {
      return false;
    }
    // Drops what linking logged, so the test's CountLog calls see the lines of the package run
    // alone.
    sink_.Clear();
    return true;
  }

  std::optional<std::string> State(const char* unit_path) const {
    // Keeps an absent file (nullopt) apart from an empty one ("").
    if (!UnitHas(unit_path)) return std::nullopt;
    return UnitBytes(unit_path);
  }
  static std::string Describe(const std::optional<std::string>& state, const Expected& f) {
    if (state == f.old_bytes) return "old";
    if (state == f.new_bytes) return "new";
    return state ? std::to_string(state->size()) + " other bytes" : "absent";
  }

  const std::string new_a_ = std::string(150000, 'A');
  const std::string package_ = testing::PackageXml(R"(<zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWUpdateFile file="n.bin" source-path="payload" target-path="\HDD\NEW\SUB"/>
        <zelFWRemoveFile file="gone.bin" source-path="\HDD\APP"/>
      </zelFWUpdateTransaction>)");
  std::vector<Expected> files_;
};

TEST_F(FaultSweepTest, EveryUnitFileIsEitherOldOrNew) {
  ASSERT_TRUE(PrepareUnit(0));
  ASSERT_EQ(Run(package_), "");
  for (const Expected& f : files_) EXPECT_EQ(State(f.unit_path), f.new_bytes) << f.unit_path;
  const uint64_t operations = spy_->operations;
  // With a count of zero the sweep below would pass without testing anything.
  ASSERT_GT(operations, 50u);
  RecordProperty("remote_operations", static_cast<int>(operations));

  for (uint64_t nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("fault at remote operation " + std::to_string(nth));
    std::string outcome = "link failed";
    if (PrepareUnit(nth)) outcome = Run(package_);
    const bool committing = CountLog("Committing transaction...\t\t\t\t\t\n") > 0;
    const bool complete = CountLog("Transaction complete.\t\t\t\t\t\t\n") > 0;
    for (const Expected& f : files_) {
      const auto state = State(f.unit_path);
      const bool is_old = state == f.old_bytes;
      const bool is_new = state == f.new_bytes;
      const std::string context = std::string(f.unit_path) + " is " + Describe(state, f) +
                                  " after \"" + outcome + "\"";
      // The log tells how far the run got. Without the commit line each file must be old, with the
      // completion line each must be new, and between the two either will do, but not a partial
      // file such as an a.bin with 1000 of its 150000 bytes.
      if (!committing)
        EXPECT_TRUE(is_old) << context;
      else if (complete)
        EXPECT_TRUE(is_new) << context;
      else
        EXPECT_TRUE(is_old || is_new) << context;
    }
    Unlink();
    std::filesystem::remove_all(unit_dir());
  }
}

}  // namespace
}  // namespace zelfw
