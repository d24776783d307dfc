// A transaction's commit stands or falls as a whole, clean-up after work in
// place never fails it, a roll-back never hides the failure behind it, and a
// top-level copy cut short leaves the old file whole; on a simulated unit
// with a fault at each remote operation in turn.
#include <filesystem>
#include <regex>

#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

// Runs update packages against a simulated unit whose remote operations are made to fail, then
// compares the target files with their old and new content. The large test first runs its package
// without a fault, to learn how many operations it takes and what the new INI file looks like, and
// then repeats it on a fresh unit for each operation number. The other tests each fix one kind of
// failure. What is still found under a temporary name is weighed against what the package reports
// as left over, with the device handler's own file kept out by name.
class TransactionCommitTest : public testing::PackageTest {
 protected:
  // Runs a package like the worker, keeping the document for inspection.
  std::string RunKeeping(zelCFWUpdate& package, const std::string& xml) {
    std::string error = Run(package, xml);
    // The handler path starts with a backslash, which substr(1) drops so that the set holds bare
    // file names, the form TemporaryFiles looks up.
    if (rapi_->HandlerPath()) handlers_.insert(rapi_->HandlerPath()->substr(1));
    return error;
  }

  // Temporary names anywhere on the unit, as unit paths; the device handlers aside.
  std::set<std::string> TemporaryFiles() const {
    std::set<std::string> out;
    const std::filesystem::path fs = unit_dir() / "fs";
    for (const auto& e : std::filesystem::recursive_directory_iterator(fs)) {
      const std::string name = e.path().filename().string();
      // The whole name has to match, with upper-case digits: FW0A1F.tmp counts, FW0a1f.tmp does
      // not.
      if (!e.is_regular_file() || !std::regex_match(name, std::regex("FW[0-9A-F]{4}\\.tmp")))
        continue;
      // Only a file directly in the root is taken for a handler; the same name in a subfolder
      // still counts as a temporary file.
      if (handlers_.count(name) && e.path().parent_path() == fs) continue;
      // Turns a host path into a unit path: HDD/APP/FW0A1F.tmp becomes \HDD\APP\FW0A1F.tmp, which
      // can be compared with the entries of Leftovers().
      std::string path = "\\" + std::filesystem::relative(e.path(), fs).string();
      std::replace(path.begin(), path.end(), '/', '\\');
      out.insert(path);
    }
    return out;
  }

  size_t CountLogPrefix(const std::string& prefix) const {
    size_t n = 0;
    // A backward search from position 0 can match only at the start, so this counts the entries
    // that begin with the prefix.
    for (const std::string& e : LogEntries()) n += e.rfind(prefix, 0) == 0;
    return n;
  }
};

// One file of the transaction with its state before and after. An absent file is not the same as
// an empty one, which would be an empty string.
struct Target {
  const char* unit_path;
  std::optional<std::string> old_bytes;  // nullopt: absent
  std::optional<std::string> new_bytes;
};

TEST_F(TransactionCommitTest, EveryFaultLeavesTheWholeTransactionOldOrNew) {
  PutPcFile("payload/a.bin", std::string(150000, 'A'));
  PutPcFile("payload/n.bin", "new file");
  const std::string package = testing::PackageXml(R"(<zelFWUpdateTransaction>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
        <zelFWUpdateFile file="n.bin" source-path="payload" target-path="\HDD\NEW"/>
        <zelFWRemoveFile file="gone.bin" source-path="\HDD\APP"/>
        <zelFWINIUpdate file="s.ini" source-path="\HDD\APP">
          <zelFWINIAdd section="Map" key="Zoom" value="2"/>
        </zelFWINIUpdate>
      </zelFWUpdateTransaction>)");
  const std::string old_ini = "[Map]\r\nDetail=High\r\n";
  // Builds a fresh unit with the old files and links to it. With nth 0 no fault is set; with nth 5
  // the fifth remote operation fails. Returns false if the fault already broke the link, so that
  // the package cannot run.
  auto prepare = [&](uint64_t nth) {
    Unlink();
    sink_.Clear();
    unit_name_ = "unit-" + std::to_string(nth);
    handlers_.clear();
    spy_->calls.clear();
    sim::SimUnitConfig config = Config(options_);
    // No kind of operation is given, so the number counts operations of every kind together; the
    // later tests name a kind and count only that one.
    if (nth) config.faults = {{std::nullopt, nth, 31}};
    MakeUnit(config);
    PutUnitFile("\\HDD\\APP\\a.bin", "old a");
    PutUnitFile("\\HDD\\APP\\gone.bin", "gone");
    PutUnitFile("\\HDD\\APP\\s.ini", old_ini);
    // Counting starts just before the link, so the total read after the clean run includes the
    // operations of linking, and the loop puts faults on those too.
    spy_->operations = 0;
    try {
      Link();
    } catch (const Error&) {
      return false;
    }
    // Drops what linking logged, so that the log counts concern the run alone.
    sink_.Clear();
    return true;
  };

  ASSERT_TRUE(prepare(0));
  {
    zelCFWUpdate clean;
    ASSERT_EQ(RunKeeping(clean, package), "");
    EXPECT_TRUE(clean.UndoneTransactions().empty());
  }
  // The new INI text is taken from the clean run. If it equalled the old one, the two states could
  // not be told apart and the loop would prove nothing for this file.
  const std::string new_ini = UnitBytes("\\HDD\\APP\\s.ini");
  ASSERT_NE(new_ini, old_ini);
  const std::vector<Target> targets = {
      {"\\HDD\\APP\\a.bin", "old a", std::string(150000, 'A')},
      {"\\HDD\\NEW\\n.bin", std::nullopt, "new file"},
      {"\\HDD\\APP\\gone.bin", "gone", std::nullopt},
      {"\\HDD\\APP\\s.ini", old_ini, new_ini},
  };
  // Read before Unlink, so that operations done while unlinking are not counted.
  const uint64_t operations = spy_->operations;
  Unlink();
  std::filesystem::remove_all(unit_dir());

  for (uint64_t nth = 1; nth <= operations; ++nth) {
    SCOPED_TRACE("fault at remote operation " + std::to_string(nth));
    if (!prepare(nth)) continue;
    zelCFWUpdate run;
    const std::string outcome = RunKeeping(run, package);
    const bool committing = CountLog("Committing transaction...\t\t\t\t\t\n") > 0;
    const bool undone = !run.UndoneTransactions().empty();
    if (undone) {
      EXPECT_EQ(run.UndoneTransactions()[0].position, 1u);
      // Removals are put before updates, so the first target is gone.bin although it stands third
      // in the XML.
      EXPECT_EQ(run.UndoneTransactions()[0].first_target, "\\HDD\\APP\\gone.bin");
      EXPECT_EQ(CountLogPrefix("Transaction undone ("), 1u);
    }
    // a failure before the transaction fails the run; inside it, it is undone
    const bool all_new = outcome.empty() && !undone;
    for (const Target& t : targets) {
      // Comparing optionals makes existence part of the state: an n.bin left by an undone
      // transaction fails the test just as wrong bytes in a.bin would.
      const std::optional<std::string> state =
          UnitHas(t.unit_path) ? std::optional(UnitBytes(t.unit_path)) : std::nullopt;
      EXPECT_EQ(state, all_new ? t.new_bytes : t.old_bytes)
          << t.unit_path << " after \"" << outcome << "\""
          << (committing ? " in the commit" : "");
    }
    // whatever stays under a temporary name was logged and handed back
    const std::vector<std::string>& leftovers = run.Leftovers();
    // The check goes both ways: each temporary file found must be in the reported list, and each
    // reported one must have exactly one log line.
    for (const std::string& temp : TemporaryFiles())
      EXPECT_NE(std::find(leftovers.begin(), leftovers.end(), temp), leftovers.end())
          << temp << " left behind unannounced after \"" << outcome << "\"";
    for (const std::string& temp : leftovers)
      EXPECT_EQ(CountLogPrefix("Couldn't clean up " + temp + ", left for recovery: "), 1u) << temp;
    Unlink();
    std::filesystem::remove_all(unit_dir());
  }
}

TEST_F(TransactionCommitTest, FailedCloseIsUndoneAndLeavesNothingBehind) {
  PutPcFile("payload/a.bin", "new a");
  // the closes of the device handler come first: the first failed close that
  // undoes the transaction is the update's own
  bool undone = false;
  for (uint64_t nth = 1; nth < 40 && !undone; ++nth) {
    // An earlier round may have committed, which removes gone.bin and installs a.bin, so both are
    // set back before each attempt.
    PutUnitFile("\\HDD\\APP\\gone.bin", "kept");
    std::filesystem::remove(HostPath("\\HDD\\APP\\a.bin"));
    Relink({{sim::SimOp::CloseHandle, nth, 31}});
    zelCFWUpdate package;
    const std::string outcome = RunKeeping(package, testing::PackageXml(R"(<zelFWUpdateTransaction>
        <zelFWRemoveFile file="gone.bin" source-path="\HDD\APP"/>
        <zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>
      </zelFWUpdateTransaction>)"));
    undone = !package.UndoneTransactions().empty();
    // Rounds whose failed close did not undo the transaction are passed over unchecked.
    if (!undone) continue;
    SCOPED_TRACE("failed close " + std::to_string(nth));
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(UnitBytes("\\HDD\\APP\\gone.bin"), "kept");
    EXPECT_FALSE(UnitHas("\\HDD\\APP\\a.bin"));
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(package.Leftovers().empty());
  }
  // Without this the test would also pass if none of the 39 rounds had reached the update's close.
  EXPECT_TRUE(undone);
}

TEST_F(TransactionCommitTest, InstalledImageStaysInstalledWhenItsUploadCannotBeDeleted) {
  PutPcFile("payload/image.img", "image");
  // The first two deletions fail. The installation still has to count as a success, with the
  // upload left in place and reported.
  Relink({{sim::SimOp::DeleteFile, 1, 5}, {sim::SimOp::DeleteFile, 2, 5}});
  zelCFWUpdate package;
  EXPECT_EQ(RunKeeping(package, testing::PackageXml(
                                    R"(<zelFWOSUpdate file="image.img" source-path="payload"/>)")),
            "");
  EXPECT_TRUE(std::filesystem::exists(unit_dir() / "firmware" / "OS.img"));
  ASSERT_EQ(package.Leftovers().size(), 1u);
  // Comparing whole sets shows that the reported name is really on the unit and that no other
  // temporary file is.
  EXPECT_EQ(TemporaryFiles(), std::set<std::string>{package.Leftovers()[0]});
  EXPECT_EQ(CountLogPrefix("Couldn't clean up " + package.Leftovers()[0]), 1u);
}

TEST_F(TransactionCommitTest, TopLevelWriteCutShortLeavesTheOldFileWhole) {
  struct Case {
    const char* name;
    std::string element;
    std::string target;
  };
  PutPcFile("payload/big.bin", std::string(300000, 'b'));
  const std::vector<Case> cases = {
      {"copy", R"(<zelFWUpdateFile file="big.bin" source-path="payload" target-path="\HDD\APP"/>)",
       "\\HDD\\APP\\big.bin"},
      {"ini", R"(<zelFWINIUpdate file="User.ini" source-path="\HDD\APP">
            <zelFWINIAdd section="Map" key="Note" value="n"/>
          </zelFWINIUpdate>)",
       "\\HDD\\APP\\User.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = "[Map]\r\nDetail=High\r\nZoom=2\r\n";
    PutUnitFile(c.target, old);
    // the first write after the device handler's fails
    spy_->write = [](int nth, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
      // The pair holds the result of the write and its error code, so this write fails with code
      // 0.
      if (nth == 2) return std::pair{0, 0u};
      return std::nullopt;
    };
    Relink({});
    const std::string error = RunPackage(testing::PackageXml(c.element));
    spy_->write = nullptr;
    EXPECT_NE(error, "");
    EXPECT_EQ(UnitBytes(c.target), old);
    EXPECT_TRUE(TemporaryFiles().empty());
  }
}

TEST_F(TransactionCommitTest, FailedRollBackDoesNotHideTheFailureBehindIt) {
  PutPcFile("payload/big.bin", std::string(300000, 'b'));
  PutUnitFile("\\HDD\\APP\\big.bin", "old");
  spy_->write = [](int nth, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
    // Write 1 is the device handler's, so write 2 falls into the copy of big.bin. Code 112 is 0x70
    // in hexadecimal, the number in the expected error text.
    if (nth == 2) return std::pair{0, 112u};
    return std::nullopt;
  };
  // every deletion fails, so the roll-back cannot take the partial copy away
  Relink({{sim::SimOp::DeleteFile, 1, 5}, {sim::SimOp::DeleteFile, 2, 5},
          {sim::SimOp::DeleteFile, 3, 5}});
  zelCFWUpdate package;
  const std::string error = RunKeeping(
      package, testing::PackageXml(
                   R"(<zelFWUpdateFile file="big.bin" source-path="payload" target-path="\HDD\APP"/>)"));
  // The caller gets the error of the write, while the failed deletion is left to the log as an
  // undo step.
  EXPECT_EQ(error, "Fail when write to file: 0x70");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\big.bin"), "old");
  EXPECT_EQ(CountLog("Undo step failed: Couldn't delete file\n"), 1u);
  ASSERT_EQ(package.Leftovers().size(), 1u);
  EXPECT_EQ(TemporaryFiles(), std::set<std::string>{package.Leftovers()[0]});
}

}  // namespace
}  // namespace zelfw
