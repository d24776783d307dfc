#include "tools/crash_states/scenarios.h"

#include <fstream>
#include <stdexcept>

namespace zelfw::crash {
namespace {

namespace fs = std::filesystem;
using sweep::Pattern;
using sweep::Put;

// The fault sweep's package without its top-level items and images: two
// transactions of several files, each with an INI edit, on a unit without
// a NAND step.
const char kTransactionXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="3100" device-handler="zelFWSys.dll">
  <zelFWUpdateTransaction>
    <zelFWUpdateFile file="Regions.idx" source-path="payload" target-path="\HDD\MAPS"/>
    <zelFWRemoveFile file="OldRegions.idx" source-path="\HDD\MAPS"/>
    <zelFWINIUpdate file="Maps.ini" source-path="\HDD\MAPS">
      <zelFWINIAdd section="Maps" key="Version" value="4"/>
      <zelFWINIAdd section="Maps" key="Region" value="North"/>
      <zelFWINIDelete section="Cache"/>
    </zelFWINIUpdate>
  </zelFWUpdateTransaction>
  <zelFWUpdateTransaction>
    <zelFWRemoveFile file="Voice.dat" source-path="\HDD\CFG"/>
    <zelFWUpdateFile file="Voice.dat" source-path="payload" target-path="\HDD\CFG"/>
    <zelFWUpdateFile file="Profile.ini" source-path="payload" target-path="\HDD\CFG"/>
    <zelFWINIUpdate file="Profile.ini" source-path="\HDD\CFG">
      <zelFWINIAdd section="Profile" key="Name" value="Desk"/>
    </zelFWINIUpdate>
  </zelFWUpdateTransaction>
</zelFWUpdate>
)";

// One small file, so that the run's end, the finalization, is most of it.
const char kRoutesXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="3100" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="Welcome.txt" source-path="payload" target-path="\HDD\APP"/>
</zelFWUpdate>
)";

const std::string kWelcomeOld = "Welcome to the old firmware.\r\n";
const std::string kWelcomeNew = "Welcome to the new firmware.\r\n";

// A backup route with scaled points, which the finalization converts.
std::string RouteFile(int n, int points) {
  std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"crash states\">\n"
      "  <rte><name>Trip " + std::to_string(n) + "</name>";
  for (int i = 0; i < points; ++i)
    gpx += "<rtept lat=\"" + std::to_string(4550170 + 37 * i + n) + "\" lon=\"-" + std::to_string(7356730 + 11 * i) + "\"/>";
  return gpx + "</rte>\n</gpx>\n";
}

// Two files written in place, their old versions kept on the PC: the volume
// keeps free what their growth needs and less than either new file beside
// its old one. The old versions span several copy blocks, so that the PC's
// copy of each is cut in many places.
const std::string kAtlasOld = Pattern(600000, 8);
const std::string kAtlasNew = Pattern(640000, 9);
const std::string kIndexOld = Pattern(200000, 10);
const std::string kIndexNew = Pattern(210000, 11);
constexpr uint64_t kNoRoomHddFree = (640000 - 600000) + (210000 - 200000) + 60;
const std::string kSettingsIni = "[Display]\r\nBrightness=50\r\nContrast=7\r\n\r\n[Legacy]\r\nMode=classic\r\n";

const char kNoRoomXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="3100" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="Atlas.bin" source-path="payload" target-path="\HDD\APP"/>
  <zelFWUpdateFile file="Index.bin" source-path="payload" target-path="\HDD\APP"/>
  <zelFWINIUpdate file="Settings.ini" source-path="\HDD\APP">
    <zelFWINIAdd section="Display" key="Brightness" value="80"/>
    <zelFWINIDelete section="Legacy"/>
  </zelFWINIUpdate>
</zelFWUpdate>
)";

std::vector<Item> TransactionItems() {
  std::vector<Item> all = sweep::SweepItems(sweep::SweepKind::Full);
  std::vector<Item> out;
  for (Item& i : all)
    if (i.in_transaction) out.push_back(std::move(i));
  return out;
}

}  // namespace

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> s(4);
  s[0].name = "nand-step";
  s[0].model = sweep::SweepModel(sweep::SweepKind::Full);
  s[0].nand_step = true;
  s[0].items = sweep::SweepItems(sweep::SweepKind::Full);
  s[1].name = "transaction";
  s[1].model = "3100";
  s[1].items = TransactionItems();
  s[2].name = "no-room";
  s[2].model = "3100";
  s[2].hdd_free = kNoRoomHddFree;
  s[2].items = {{"update Atlas.bin in place", false, {{"fs/HDD/APP/Atlas.bin", kAtlasOld, kAtlasNew}}},
                {"update Index.bin in place", false, {{"fs/HDD/APP/Index.bin", kIndexOld, kIndexNew}}},
                {"edit Settings.ini in place", false, {{"fs/HDD/APP/Settings.ini", kSettingsIni, std::nullopt, false}}}};
  s[3].name = "route-files";
  s[3].model = "3100";
  s[3].route_files = true;
  s[3].items = {{"update Welcome.txt", false, {{"fs/HDD/APP/Welcome.txt", kWelcomeOld, kWelcomeNew}}}};
  return s;
}

void WriteScenarioPackage(const Scenario& s, const fs::path& dir, const fs::path& handler) {
  if (s.name == "nand-step") return sweep::WriteSweepPackage(dir, handler, sweep::SweepKind::Full);
  if (s.name == "no-room") {
    sweep::WriteSweepPackage(dir, handler, sweep::SweepKind::NoRoom);
    Put(dir / "zelFWUpd.xml", kNoRoomXml);
    Put(dir / "payload" / "Atlas.bin", kAtlasNew);
    Put(dir / "payload" / "Index.bin", kIndexNew);
    return;
  }
  // the transaction package's payload is the sweep's own
  sweep::WriteSweepPackage(dir, handler, sweep::SweepKind::Full);
  Put(dir / "zelFWUpd.xml", s.name == "transaction" ? kTransactionXml : kRoutesXml);
  if (s.route_files) Put(dir / "payload" / "Welcome.txt", kWelcomeNew);
}

void WriteScenarioUnitFiles(const Scenario& s, const fs::path& dir) {
  if (s.name == "no-room") {
    Put(dir / "HDD" / "APP" / "Atlas.bin", kAtlasOld);
    Put(dir / "HDD" / "APP" / "Index.bin", kIndexOld);
    Put(dir / "HDD" / "APP" / "Settings.ini", kSettingsIni);
    return;
  }
  if (!s.route_files) return sweep::WriteSweepUnitFiles(dir, sweep::SweepKind::Full);
  Put(dir / "HDD" / "APP" / "Welcome.txt", kWelcomeOld);
}

std::vector<std::pair<std::string, std::string>> ScenarioPcFiles(const Scenario& s, const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!s.route_files) return files;
  files.push_back({"registry.ini", "[SOFTWARE\\Dunvarro\\Wayloft Manager]\nMyGPS=\"" + (root / "Wayloft").string() + "\"\n"});
  // a user's fifty backup routes, most longer than a page, so that their
  // writes can be torn
  for (int n = 1; n <= 50; ++n)
    files.push_back({"Wayloft/Backups/Trip" + std::to_string(n) + ".bck", RouteFile(n, 3 + (n % 8) * 40)});
  // files of the user's that no step of an update may touch
  files.push_back({"Wayloft/Backups/Notes.txt", "my own notes, not a route\n"});
  return files;
}

}  // namespace zelfw::crash
