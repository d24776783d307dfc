// File items: paths, attributes, space accounting and their phases on a
// simulated unit.
#include <gmock/gmock.h>
#include <unistd.h>

#include "package/copy_file.h"
#include "package/delete_file.h"
#include "package/ini_file_item.h"
#include "package/remove_file_to_rb.h"
#include "package/update_file.h"
#include "tests/package/package_fixture.h"

namespace zelfw {
namespace {

constexpr uint64_t MB = 1 << 20;

TEST(PcSourcePathTest, RelativeBelowTheProgramFolderOthersUnchanged) {
  SetProgramFolder("/opt/pkg");
  // Folders that start with a slash or a drive letter are used as given; the others go below the
  // program folder, with backslashes turned into slashes. A separator at the end is not doubled,
  // and a drive path is joined with a backslash: "d:" and "a.bin" give d:\a.bin.
  struct Case {
    const char* source_path;
    const char* file;
    const char* expected;
  } cases[] = {
      {"payload", "a.bin", "/opt/pkg/payload/a.bin"},
      {"payload\\maps\\", "a.bin", "/opt/pkg/payload/maps/a.bin"},
      {"", "a.bin", "/opt/pkg/a.bin"},
      {"/srv/files", "a.bin", "/srv/files/a.bin"},
      {"/srv/files/", "a.bin", "/srv/files/a.bin"},
      {"C:\\Files", "a.bin", "C:\\Files\\a.bin"},
      {"d:", "a.bin", "d:\\a.bin"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposePcSourcePath(c.source_path, c.file), c.expected) << c.source_path;
  SetProgramFolder("");
}

class FileItemsTest : public testing::PackageTest {
 protected:
  template <typename T>
  Ref<T> Make(const std::string& element) {
    // doc_ keeps the parsed element alive after Make returns, until the next Make replaces it.
    doc_ = Parse(element);
    Ref<T> item(new T());
    item->Load(doc_.DocumentElement());
    return item;
  }
  template <typename T>
  std::string LoadError(const std::string& element) {
    try {
      Make<T>(element);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  // A PC file of the given size without writing its bytes.
  void PutSparsePcFile(const std::string& rel, uint64_t size) {
    // The file is made empty and then extended by truncate, so its size is right while no data is
    // written. A failed assertion here leaves just this helper, and the calling test goes on.
    PutPcFile(rel, "");
    ASSERT_EQ(::truncate(PcPath(rel).c_str(), static_cast<off_t>(size)), 0);
  }

  XmlDocument doc_;
};

TEST_F(FileItemsTest, MissingAttributesAndPaths) {
  // The last copy case must load without an error, and loading a copy fails when its PC source is
  // missing, so the file has to exist.
  PutPcFile("payload/a.bin", "a");
  struct Case {
    const char* element;
    const char* error;
  } copy_cases[] = {
      {R"(<zelFWUpdateFile target-path="\HDD" source-path="payload"/>)",
       "file attribute not specified."},
      {R"(<zelFWUpdateFile file="a.bin" source-path="payload"/>)",
       "target-path attribute not specified."},
      {R"(<zelFWUpdateFile file="a.bin" target-path="\HDD"/>)",
       "source-path attribute not specified."},
      {R"(<zelFWUpdateFile file="a.bin" target-path="\HDD" source-path="payload"/>)", ""},
  };
  for (const Case& c : copy_cases) EXPECT_EQ(LoadError<zelCFWCopyFile>(c.element), c.error);

  EXPECT_EQ(LoadError<zelCFWDeleteFile>(R"(<zelFWRemoveFile source-path="\HDD"/>)"),
            "file attribute not specified.");
  EXPECT_EQ(LoadError<zelCFWDeleteFile>(R"(<zelFWRemoveFile file="a.bin"/>)"),
            "source-path attribute not specified.");
  // an empty attribute is present
  EXPECT_EQ(LoadError<zelCFWDeleteFile>(R"(<zelFWRemoveFile file="a.bin" source-path=""/>)"), "");
}

TEST_F(FileItemsTest, UnitPathsTooLongForTheUnitFailTheItem) {
  // The folder alone has 255 characters, so the full paths come to 261 and 266. The PC source of
  // the copy exists, so that the load cannot fail for a missing file instead.
  const std::string folder = "\\HDD\\" + std::string(250, 'd');
  PutPcFile("payload/a.bin", "a");
  EXPECT_EQ(LoadError<zelCFWCopyFile>(R"(<zelFWUpdateFile file="a.bin" source-path="payload" )"
                                      R"(target-path=")" + folder + R"("/>)"),
            "Unit path too long (" + folder + "\\a.bin)");
  EXPECT_EQ(LoadError<zelCFWDeleteFile>(R"(<zelFWRemoveFile file="abcdef.bin" source-path=")" +
                                        folder + R"("/>)"),
            "Unit path too long (" + folder + "\\abcdef.bin)");
}

TEST_F(FileItemsTest, MissingPcSourceNamesTheComposedPath) {
  EXPECT_EQ(LoadError<zelCFWCopyFile>(
                R"(<zelFWUpdateFile file="gone.bin" source-path="payload" target-path="\HDD"/>)"),
            "file doesn't exist. (" + PcPath("payload/gone.bin") + ")");
}

TEST_F(FileItemsTest, UpdateOf5MBOver4MBFitsWith2MBFree) {
  PutSparsePcFile("payload/map.img", 5 * MB);
  PutUnitFile("\\HDD\\MAPS\\map.img", std::string(4 * MB, 'm'));
  auto item = Make<zelCFWUpdateFile>(
      R"(<zelFWUpdateFile file="map.img" source-path="payload" target-path="\HDD\MAPS"/>)");

  // The old 4 MB count as room on the volume: 2 + 4 - 5 leaves 1 MB. The object store is charged
  // the full 5 MB with no credit for the old file, 10 - 5 = 5, and total grows by the size of the
  // new file.
  uint64_t object_store = 10 * MB, volume = 2 * MB, total = 0;
  item->Validate(object_store, volume, total);
  EXPECT_EQ(volume, 1 * MB);
  EXPECT_EQ(object_store, 5 * MB);
  EXPECT_EQ(total, 5 * MB);
  // The free space logged is the volume's value before the item was charged: 2 MB, not the 1 MB
  // left.
  EXPECT_EQ(LogEntries().back(), FormatText(Text(text_id::kUpdateSizes), std::string("\\HDD\\MAPS\\map.img"),
                                            5 * MB, 4 * MB, 2 * MB));

  // In the first row the volume offers 0.5 + 4 MB, less than the 5 MB needed. In the second the
  // volume would do with 2 + 4 MB, but the object store has 4 MB for 5.
  struct Case {
    uint64_t object_store, volume;
  } too_little[] = {{10 * MB, MB / 2}, {4 * MB, 2 * MB}};
  for (const Case& c : too_little) {
    uint64_t os = c.object_store, vol = c.volume, t = 0;
    EXPECT_THROW(
        {
          try {
            // EXPECT_THROW checks the type but not the text, so the message is compared here and
            // the exception is thrown on for the macro to see.
            item->Validate(os, vol, t);
          } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "There are no space required for this file.");
            throw;
          }
        },
        Error);
  }
}

TEST_F(FileItemsTest, SpaceOfCopiesAndRemovals) {
  PutSparsePcFile("payload/a.bin", 3 * MB);
  PutUnitFile("\\HDD\\old.bin", std::string(MB, 'o'));
  auto copy = Make<zelCFWCopyFile>(
      R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD"/>)");
  auto remove = Make<zelCFWDeleteFile>(R"(<zelFWRemoveFile file="old.bin" source-path="\HDD"/>)");
  // This item and remove name the same file. Validate does the accounting and deletes nothing, so
  // old.bin can be credited to the volume twice.
  auto set_aside =
      Make<zelCFWRemoveFileToRB>(R"(<zelFWRemoveFile file="old.bin" source-path="\HDD"/>)");
  auto absent = Make<zelCFWDeleteFile>(R"(<zelFWRemoveFile file="none.bin" source-path="\HDD"/>)");

  uint64_t object_store = 2 * MB, volume = 3 * MB, total = 0;
  copy->Validate(object_store, volume, total);  // only the volume pays
  EXPECT_EQ(object_store, 2 * MB);
  EXPECT_EQ(volume, 0u);
  remove->Validate(object_store, volume, total);
  EXPECT_EQ(volume, MB);
  set_aside->Validate(object_store, volume, total);  // waits in the object store
  EXPECT_EQ(object_store, MB);
  EXPECT_EQ(volume, 2 * MB);
  absent->Validate(object_store, volume, total);
  EXPECT_EQ(volume, 2 * MB);
  EXPECT_EQ(total, 3 * MB);

  // Setting old.bin aside needs 1 MB of object store; this is one byte short.
  uint64_t no_room = MB - 1;
  EXPECT_THROW(set_aside->Validate(no_room, volume, total), Error);
  // The copy needs 3 MB and has no old a.bin on \HDD to count as room, so one byte less than 2 MB
  // is too little.
  uint64_t small_volume = 2 * MB - 1;
  EXPECT_THROW(copy->Validate(object_store, small_volume, total), Error);
}

TEST_F(FileItemsTest, TopLevelCopyReplacesAReadOnlyTarget) {
  PutPcFile("payload/a.bin", "new");
  PutUnitFile("\\HDD\\APP\\a.bin", "old");
  ASSERT_TRUE(rapi_->Api().SetFileAttributesW("\\HDD\\APP\\a.bin", kFileAttributeReadOnly));
  EXPECT_EQ(Run(testing::PackageXml(
                R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>)")),
            "");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new");
  EXPECT_EQ(CountLog("Copy " + PcPath("payload/a.bin") + "...\t\t\t\t\t\t\r"), 1u);
  EXPECT_EQ(CountLog("File copied (" + PcPath("payload/a.bin") + ")\t\t\t\t\t\t\r"), 1u);
}

// A file that is already gone counts as removed: the run returns no error, and it still logs the
// end line and shows the status text.
TEST_F(FileItemsTest, TopLevelRemovalOfAnAbsentFileLogsBothLines) {
  EXPECT_EQ(Run(testing::PackageXml(R"(<zelFWRemoveFile file="none.bin" source-path="\HDD"/>)")),
            "");
  EXPECT_EQ(CountLog("Delete file \\HDD\\none.bin...\t\t\t\t\t\r"), 1u);
  EXPECT_EQ(CountLog("File deleted (\\HDD\\none.bin)\t\t\t\t\t\n"), 1u);
  const auto status = sink_.StatusTexts();
  EXPECT_NE(std::find(status.begin(), status.end(), Text(text_id::kRemovingFile)), status.end());
}

TEST_F(FileItemsTest, SetAsideOfAnAbsentFileDoesNothing) {
  auto item = Make<zelCFWRemoveFileToRB>(R"(<zelFWRemoveFile file="none.bin" source-path="\HDD"/>)");
  uint32_t contained = 0;
  item->Execute(contained);
  // An empty path tells that nothing was set aside. Commit and Rollback must then both do nothing,
  // so they are called one after the other on the same item, and no file may appear in the unit's
  // root.
  EXPECT_EQ(item->SetAsidePath(), "");
  item->Commit();
  item->Rollback();
  EXPECT_EQ(RootFiles().size(), 0u);
}

TEST_F(FileItemsTest, UpdateWaitsUnderATemporaryNameUntilCommit) {
  PutPcFile("payload/a.bin", "new");
  PutUnitFile("\\HDD\\APP\\a.bin", "old");
  auto item = Make<zelCFWUpdateFile>(
      R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>)");
  uint32_t contained = 0;
  item->Execute(contained);
  // After Execute both versions are on the unit, the new one under this path. Commit makes it the
  // target, and the temporary name disappears.
  const std::string temp = item->UnitTempPath();
  EXPECT_EQ(UnitBytes(temp), "new");
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "old");
  EXPECT_EQ(CountLog("Updating " + PcPath("payload/a.bin") + " ...\n"), 1u);
  EXPECT_EQ(CountLog("Update complete (" + PcPath("payload/a.bin") + ") (" + temp + ")\n"), 1u);
  item->Commit();
  EXPECT_EQ(UnitBytes("\\HDD\\APP\\a.bin"), "new");
  EXPECT_FALSE(UnitHas(temp));
}

}  // namespace
}  // namespace zelfw

namespace zelfw {
namespace {

// A top-level copy or INI update whose target's volume has no room for the
// new version beside the old one: the old version is kept on the PC first,
// and a write cut short puts it back; a PC that cannot keep it leaves the
// target untouched.
class InPlaceWriteTest : public testing::PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    std::filesystem::create_directories(dir_ / "tmp");
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    PackageTest::TearDown();
  }
  // Sizes \HDD to hold what it holds now and `free` bytes more.
  void LeaveFreeOnHdd(uint64_t free) {
    Unlink();
    uint64_t used = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(unit_fs() / "HDD"))
      if (e.is_regular_file()) used += e.file_size();
    sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
    config.hdd_size = used + free;
    sim::WriteSimUnitConfig(unit_dir(), config);
    Link();
  }
  // Loads and executes one item; its error text, "" on success.
  template <typename T>
  std::string Execute(const std::string& element) {
    XmlDocument doc = Parse(element);
    // Made after doc, so it is released before the document it was loaded from. No Rollback is
    // called on failure: the item has to put the old version back by itself.
    Ref<T> item(new T());
    try {
      item->Load(doc.DocumentElement());
      uint32_t contained = 0;
      item->Execute(contained);
      item->Commit();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> PcCopiesLeft() const {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "tmp"))
      left.push_back(e.path().filename().string());
    return left;
  }
};

TEST_F(InPlaceWriteTest, OldVersionIsKeptOnThePcAndPutBackWhenTheWriteFails) {
  enum class Fault { None, Write, PcFull };
  struct Case {
    const char* name;
    bool ini;
    Fault fault;
  };
  const Case cases[] = {
      {"copy written in place", false, Fault::None},
      {"copy cut short", false, Fault::Write},
      {"copy, PC full", false, Fault::PcFull},
      {"INI written in place", true, Fault::None},
      {"INI cut short", true, Fault::Write},
  };
  // With 100 bytes free neither new version fits beside its old one, yet both fit in place: the
  // copy grows from 3000 to 3050 bytes, and the INI file of 292 bytes grows by the five of b=2 and
  // its line end.
  const std::string old_copy(3000, 'o'), new_copy(3050, 'n');
  const std::string old_ini = "[A]\r\nk=1\r\n" + std::string(280, ';') + "\r\n";
  PutPcFile("payload/a.bin", new_copy);
  PutUnitFile("\\HDD\\APP\\a.bin", old_copy);
  PutUnitFile("\\HDD\\APP\\s.ini", old_ini);
  LeaveFreeOnHdd(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    int writes = 0;
    // Fails the first write alone, and only in the Write cases. Returning nullopt lets a write go
    // ahead, so the later writes that put the old version back get through.
    spy_->write = [&](int, uint32_t) -> std::optional<std::pair<int, uint32_t>> {
      if (++writes == 1 && c.fault == Fault::Write) return std::pair{0, 0u};
      return std::nullopt;
    };
    if (c.fault == Fault::PcFull) {
      // Nothing can be created below a regular file, so the PC has nowhere to keep the old
      // version. TMPDIR is set back before the checks.
      testing::WriteFileBytes(dir_ / "a-file", "");
      ::setenv("TMPDIR", (dir_ / "a-file" / "tmp").c_str(), 1);
    }
    const std::string target = c.ini ? "\\HDD\\APP\\s.ini" : "\\HDD\\APP\\a.bin";
    const std::string error =
        c.ini ? Execute<zelCFWIniFile>(
                    R"(<zelFWINIUpdate file="s.ini" source-path="\HDD\APP"><zelFWINIAdd section="A" key="b" value="2"/></zelFWINIUpdate>)")
              : Execute<zelCFWCopyFile>(
                    R"(<zelFWUpdateFile file="a.bin" source-path="payload" target-path="\HDD\APP"/>)");
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);

    const std::string old_bytes = c.ini ? old_ini : old_copy;
    switch (c.fault) {
      case Fault::None:
        EXPECT_EQ(error, "");
        if (c.ini) {
          EXPECT_THAT(UnitBytes(target), ::testing::HasSubstr("b=2"));
        } else {
          EXPECT_EQ(UnitBytes(target), new_copy);
        }
        break;
      case Fault::Write:
        EXPECT_EQ(error, "Fail when write to file: 0x70");
        EXPECT_EQ(UnitBytes(target), old_bytes);
        break;
      case Fault::PcFull:
        EXPECT_THAT(error, ::testing::HasSubstr("could not be kept on the PC"));
        EXPECT_EQ(UnitBytes(target), old_bytes);
        // Unchanged bytes alone would also fit a target that was overwritten and then restored; a
        // count of zero rules that out.
        EXPECT_EQ(writes, 0) << "the target was touched";
        break;
    }
    // Joined into one text so that the checks can look for parts of a line. The Clear at the start
    // of the pass keeps earlier cases out of it.
    const std::string log = [&] {
      std::string all;
      for (const std::string& e : LogEntries()) all += e + "\n";
      return all;
    }();
    if (c.fault != Fault::PcFull) {
      EXPECT_THAT(log, ::testing::HasSubstr("the old version is kept on the PC"));
    }
    if (c.fault == Fault::Write) {
      EXPECT_THAT(log, ::testing::HasSubstr(target + " put back from its copy on the PC"));
    }
    EXPECT_THAT(PcCopiesLeft(), ::testing::IsEmpty());
    EXPECT_THAT(StrayRootFiles(), ::testing::IsEmpty());
    // the next case starts from the old versions again
    PutUnitFile(target, old_bytes);
  }
}

}  // namespace
}  // namespace zelfw
