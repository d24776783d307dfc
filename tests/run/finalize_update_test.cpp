/*
 * Checks that route coordinates stored as scaled whole numbers become decimal degrees, first for
 * one point, then for a GPX file or its bytes, and last for a whole backup folder. The file and
 * byte conversions return the number of points changed, or an error code. FinalizeUpdate takes its
 * folder from the MyGPS setting and works on the .bck files under Backups, reporting progress to
 * the sink. The fixture for those runs points ZELFW_SETTINGS into a temporary folder, so MyGPS
 * must be set after the fixture is built.
 */
#include "run/finalize/finalize_update.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/output/output.h"
#include "tests/support/recording_sink.h"
#include "platform/settings/settings_store.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr const char* kGpx11 = "http://www.topografix.com/GPX/1/1";
constexpr std::string_view kProductKey = "SOFTWARE\\Dunvarro\\Wayloft Manager\\";

// The texts go into the attributes as they are, without XML escaping, so a case can hold blanks or
// words but not quotes or angle brackets.
std::string RoutePointFile(const std::string& lat, const std::string& lon) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx xmlns=\"" + std::string(kGpx11) +
         "\" version=\"1.1\"><rte><rtept lat=\"" + lat + "\" lon=\"" + lon + "\"/></rte></gpx>\n";
}

// For a point left alone, the expected texts equal the input character for character, which shows
// that nothing was reformatted.
struct PointCase {
  const char* lat;
  const char* lon;
  bool changed;
  const char* new_lat;
  const char* new_lon;
};

class RoutePointTest : public ::testing::TestWithParam<PointCase> {};

TEST_P(RoutePointTest, ScaledPointsAreDividedWhole) {
  const PointCase& c = GetParam();
  auto doc = XmlDocument::Parse(RoutePointFile(c.lat, c.lon));
  ASSERT_TRUE(doc);
  // The prefix belongs to the query, not the file: the file uses a default namespace, and an
  // unprefixed XPath 1.0 name would match only elements in no namespace.
  const XmlNamespace gpx[] = {{"gpx", kGpx11}};
  XmlNode point = SelectSingleNode(doc->DocumentElement(), "gpx:rte/gpx:rtept", gpx);
  ASSERT_TRUE(point);

  EXPECT_EQ(ConvertRoutePoint(point, kRouteCoordinateScale), c.changed);

  std::string lat;
  std::string lon;
  GetAttributeText(point, "lat", lat);
  GetAttributeText(point, "lon", lon);
  EXPECT_EQ(lat, c.new_lat);
  EXPECT_EQ(lon, c.new_lon);
}

// One value out of range condemns the pair: with 45.5 and 18000000 both are divided by 100000,
// giving 0.000455 and 180. The limits of 90 and 180 carry a small tolerance, so 90.00000001 stays
// and 90.00000002 is divided; its excess then vanishes at twelve decimals. If either text is
// empty, not a number or infinite, neither attribute changes, even when the other is plainly
// scaled.
INSTANTIATE_TEST_SUITE_P(
    Coordinates, RoutePointTest,
    ::testing::Values(PointCase{"4512345", "-7312345", true, "45.123450000000", "-73.123450000000"},
                      PointCase{"45.5", "-73.25", false, "45.5", "-73.25"},
                      PointCase{"45.5", "18000000", true, "0.000455000000", "180.000000000000"},
                      PointCase{"90.00000001", "180.00000001", false, "90.00000001", "180.00000001"},
                      PointCase{"-90.00000001", "-180.00000001", false, "-90.00000001", "-180.00000001"},
                      PointCase{"90.00000002", "10", true, "0.000900000000", "0.000100000000"},
                      PointCase{"1", "-180.00000002", true, "0.000010000000", "-0.001800000000"},
                      PointCase{" 4512345 ", "+7312345", true, "45.123450000000", "73.123450000000"},
                      PointCase{"north", "7312345", false, "north", "7312345"},
                      PointCase{"4512345", "", false, "4512345", ""},
                      PointCase{"inf", "7312345", false, "inf", "7312345"},
                      PointCase{"4.5e6", "-73", true, "45.000000000000", "-0.000730000000"}));

TEST(RoutePointFormat, UsesAPointAndTwelveDecimals) {
  EXPECT_EQ(FormatCoordinate(45.12345), "45.123450000000");
  EXPECT_EQ(FormatCoordinate(-0.5), "-0.500000000000");
  EXPECT_EQ(ParseCoordinate("45.5"), 45.5);
  // Empty text gives no value rather than zero, which would pass as a valid coordinate.
  EXPECT_EQ(ParseCoordinate(""), std::nullopt);
  EXPECT_EQ(ParseCoordinate("nan"), std::nullopt);
}

class RouteFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    auto path = dir_ / name;
    WriteFileBytes(path, text);
    return path.string();
  }
  TemporaryDirectory dir_;
  // One document object serves several conversions within a test, so a failed load must not spoil
  // the next one.
  std::unique_ptr<GpxDocument> doc_ = CreateGpxDocument();
};

TEST_F(RouteFileTest, ConvertsOnlyRoutePointsInTheRootsNamespace) {
  // GPX 1.0 under its own prefix: gpx is bound to whatever the root uses
  const std::string path = Write("a.bck", R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<g:gpx xmlns:g="http://www.topografix.com/GPX/1/0" version="1.0">
  <g:wpt lat="4512345" lon="-7312345"><g:name>Caf)" "\xE9" R"(</g:name></g:wpt>
  <g:rte>
    <g:rtept lat="4512345" lon="-7312345"/>
    <g:rtept lat="45.5" lon="-73.25"/>
    <g:rtept lat="4600000"/>
    <rtept xmlns="urn:other" lat="4512345" lon="-7312345"/>
  </g:rte>
  <g:trk><g:trkseg><g:trkpt lat="4512345" lon="-7312345"/></g:trkseg></g:trk>
  <g:extensions><g:rte><g:rtept lat="4512345" lon="-7312345"/></g:rte></g:extensions>
</g:gpx>
)");
  // Only the first route point counts. The second is already in degrees, the third has no lon, the
  // fourth is in another namespace, and the last lies under extensions instead of directly in a
  // route of the root.
  EXPECT_EQ(ConvertRouteFile(doc_.get(), path.c_str()), 1);

  const std::string saved = ReadFileBytes(path);
  EXPECT_NE(saved.find(R"(<g:rtept lat="45.123450000000" lon="-73.123450000000"/>)"), std::string::npos);
  EXPECT_NE(saved.find(R"(<g:rtept lat="45.5" lon="-73.25"/>)"), std::string::npos);
  EXPECT_NE(saved.find(R"(<g:rtept lat="4600000"/>)"), std::string::npos);
  EXPECT_NE(saved.find(R"(<g:wpt lat="4512345" lon="-7312345">)"), std::string::npos);
  EXPECT_NE(saved.find(R"(<g:trkpt lat="4512345" lon="-7312345"/>)"), std::string::npos);
  EXPECT_NE(saved.find(R"(<rtept xmlns="urn:other" lat="4512345" lon="-7312345"/>)"), std::string::npos);
  EXPECT_NE(saved.find("encoding=\"ISO-8859-1\""), std::string::npos);
  // The single byte E9 is the accented letter in ISO-8859-1. Saved as UTF-8 it would become the
  // two bytes C3 A9, and this search would fail.
  EXPECT_NE(saved.find("Caf\xE9"), std::string::npos) << "saved in the declared encoding";
}

TEST_F(RouteFileTest, BytesConvertInMemoryAsTheFileDoes) {
  const std::string text = RoutePointFile("4512345", "-7312345");
  const std::string path = Write("m.bck", text);
  std::string saved;
  EXPECT_EQ(ConvertRouteBytes(doc_.get(), text, &saved), 1);
  EXPECT_EQ(ConvertRouteFile(doc_.get(), path.c_str()), 1);
  EXPECT_EQ(saved, ReadFileBytes(path));
  EXPECT_EQ(ConvertRouteBytes(doc_.get(), "<gpx", &saved), -1);
  EXPECT_EQ(ConvertRouteBytes(doc_.get(), text, nullptr), kXmlPointer);
}

TEST_F(RouteFileTest, FileWithNothingScaledIsStillSaved) {
  const std::string path = Write("b.bck", RoutePointFile("45.5", "-73.25"));
  struct stat before {};
  ::stat(path.c_str(), &before);
  EXPECT_EQ(ConvertRouteFile(doc_.get(), path.c_str()), 0);
  struct stat after {};
  ::stat(path.c_str(), &after);
  // Writing in place would keep the inode, so a new number shows that the path now names a
  // different file, even though no point changed.
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was written again";
  EXPECT_NE(ReadFileBytes(path).find(R"(lat="45.5" lon="-73.25")"), std::string::npos);
}

TEST_F(RouteFileTest, FilesThatCannotBeConvertedAreLeftAsTheyWere) {
  const std::string no_namespace =
      R"(<gpx version="1.1"><rte><rtept lat="4512345" lon="-7312345"/></rte></gpx>)";
  // The first 84 bytes reach the end of the namespace name, so a cut at 90 falls inside the root's
  // start tag and the text cannot be parsed.
  const std::string broken = RoutePointFile("4512345", "-7312345").substr(0, 90);
  const std::string a = Write("plain.bck", no_namespace);
  const std::string b = Write("broken.bck", broken);

  EXPECT_LT(ConvertRouteFile(doc_.get(), a.c_str()), 0);
  EXPECT_EQ(ConvertRouteFile(doc_.get(), b.c_str()), -1);
  EXPECT_EQ(ConvertRouteFile(doc_.get(), (dir_ / "missing.bck").c_str()), -1);
  EXPECT_EQ(ReadFileBytes(a), no_namespace);
  EXPECT_EQ(ReadFileBytes(b), broken);

  EXPECT_EQ(ConvertRouteFile(doc_.get(), nullptr), kXmlPointer);
  EXPECT_EQ(ConvertRouteFile(doc_.get(), ""), kXmlInvalidArg);
  EXPECT_EQ(ConvertRouteFile(nullptr, a.c_str()), kXmlPointer);
}

class FinalizeTest : public ::testing::Test {
 protected:
  FinalizeTest() : scoped_(sink_) {
    LoadLanguageLibraries(BinDir(), 0x0409);
    const char* old = std::getenv("ZELFW_SETTINGS");
    // Copied at once, because the setenv call that follows may invalidate the pointer from getenv.
    if (old) old_settings_ = old;
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ResetProgress(1000);
  }
  ~FinalizeTest() override {
    if (old_settings_) ::setenv("ZELFW_SETTINGS", old_settings_->c_str(), 1);
    else ::unsetenv("ZELFW_SETTINGS");
    ResetProgress(0);
  }
  void SetMyGps(const RegistryValue& value) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(SettingsStore().SetValue(kProductKey, "MyGPS", value));
  }
  std::filesystem::path Backups() const { return dir_ / "Wayloft" / "Backups"; }

  TemporaryDirectory dir_;
  RecordingSink sink_;
  // Declared after the sink it refers to, so it is destroyed first.
  ScopedSink scoped_;
  // Empty when the variable was not set, so that the destructor removes it instead of leaving it
  // set to an empty text.
  std::optional<std::string> old_settings_;
};

TEST_F(FinalizeTest, ConvertsEveryBackupFileAndRestoresReadOnly) {
  WriteFileBytes(Backups() / "one.bck", RoutePointFile("4512345", "-7312345"));
  WriteFileBytes(Backups() / "TWO.BCK", RoutePointFile("4600000", "-7400000"));
  WriteFileBytes(Backups() / "three.bck", "not xml at all");
  WriteFileBytes(Backups() / "notes.txt", RoutePointFile("4512345", "-7312345"));
  std::filesystem::create_directories(Backups() / "old.bck");
  ::chmod((Backups() / "one.bck").c_str(), 0444);

  // The same files go through three runs. The first yields 45.12345, which is in range, so later
  // runs must leave it; a second division would give 0.00045.
  for (std::string suffix : {"", "/", "\\"}) {
    SCOPED_TRACE(suffix);
    SetMyGps(RegistryValue::String((dir_ / "Wayloft").string() + suffix));
    sink_.Clear();
    EXPECT_TRUE(FinalizeUpdate());
    // Three files match, so the steps are 100/3, 200/3 and 100, rounded down. The unreadable
    // three.bck still counts, while notes.txt and the folder old.bck do not.
    EXPECT_THAT(sink_.Positions(ProgressBar::Phase), ElementsAre(33, 66, 100));
  }

  EXPECT_NE(ReadFileBytes(Backups() / "one.bck").find(R"(lat="45.123450000000")"), std::string::npos);
  EXPECT_NE(ReadFileBytes(Backups() / "TWO.BCK").find(R"(lon="-74.000000000000")"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Backups() / "three.bck"), "not xml at all");
  EXPECT_EQ(ReadFileBytes(Backups() / "notes.txt"), RoutePointFile("4512345", "-7312345"));
  struct stat st {};
  ASSERT_EQ(::stat((Backups() / "one.bck").c_str(), &st), 0);
  // The mask drops the file type bits. The file must end up read-only again although it was
  // rewritten.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A FIFO or a device named like a route file would block the run or never
// end: it is passed over with a line in the log, and the others are converted.
TEST_F(FinalizeTest, ARouteFileThatIsNoRegularFileIsPassedOverWithALogLine) {
  WriteFileBytes(Backups() / "one.bck", RoutePointFile("4512345", "-7312345"));
  ASSERT_EQ(::mkfifo((Backups() / "pipe.bck").c_str(), 0600), 0);
  // The link itself is no device; only following it to its target shows that this is not a regular
  // file.
  std::filesystem::create_symlink("/dev/zero", Backups() / "zero.bck");
  SetMyGps(RegistryValue::String((dir_ / "Wayloft").string()));

  EXPECT_TRUE(FinalizeUpdate());
  EXPECT_NE(ReadFileBytes(Backups() / "one.bck").find(R"(lat="45.123450000000")"), std::string::npos);
  std::vector<std::string> passed_over;
  for (const std::string& entry : sink_.LogEntries())
    if (entry.find("is not a regular file; it was passed over") != std::string::npos)
      passed_over.push_back(entry);
  EXPECT_EQ(passed_over.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_fifo(Backups() / "pipe.bck"));
  EXPECT_TRUE(std::filesystem::is_symlink(Backups() / "zero.bck"));
  // Entries passed over still advance the bar: one converted file and two skipped make three
  // steps.
  EXPECT_THAT(sink_.Positions(ProgressBar::Phase), ElementsAre(33, 66, 100));
}

TEST_F(FinalizeTest, NothingToDoCountsAsSuccess) {
  // no value at all: the key is left behind, empty
  EXPECT_TRUE(FinalizeUpdate());
  EXPECT_NE(ReadFileBytes(dir_ / "registry.ini").find("Wayloft Manager"), std::string::npos);

  SetMyGps(RegistryValue::Dword(7));  // not a plain string
  EXPECT_TRUE(FinalizeUpdate());
  SetMyGps(RegistryValue::String((dir_ / "Wayloft").string()));  // no Backups folder
  EXPECT_TRUE(FinalizeUpdate());
  SetMyGps(RegistryValue::String(std::string(261, 'x')));  // longer than 260 characters
  EXPECT_EQ(ReadMyGpsFolder(), "");
  // The sink is not cleared in between, so this covers all three runs above.
  EXPECT_THAT(sink_.Positions(ProgressBar::Phase), IsEmpty());
}

TEST(ListFilesTest, ListsMatchingFilesOnly) {
  TemporaryDirectory dir;
  WriteFileBytes(dir / "a.bck", "");
  WriteFileBytes(dir / "b.Bck", "");
  WriteFileBytes(dir / "c.bak", "");
  std::filesystem::create_directories(dir / "d.bck");
  // The old entry must be gone afterwards: the list is replaced, not added to.
  std::vector<std::string> list{"stale"};

  EXPECT_TRUE(ListFiles(dir.path().string(), "*.bck", list));
  EXPECT_THAT(list, UnorderedElementsAre((dir / "a.bck").string(), (dir / "b.Bck").string()));
  // The result tells whether an entry matched, not whether the list holds anything, so a caller
  // must expect true with an empty list.
  EXPECT_TRUE(ListFiles(dir.path().string(), "d.*", list)) << "a directory is an entry found";
  EXPECT_THAT(list, IsEmpty());
  EXPECT_FALSE(ListFiles(dir.path().string(), "*.gpx", list));
  EXPECT_FALSE(ListFiles("", "*.bck", list));
  EXPECT_FALSE(ListFiles(dir.path().string(), "", list));
}

}  // namespace
}  // namespace zelfw::testing
