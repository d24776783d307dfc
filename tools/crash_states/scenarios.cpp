#include "tools/crash_states/scenarios.h"

#include <fstream>
#include <stdexcept>

namespace zelfw::crash {
namespace {

namespace fs = std::filesystem;

void Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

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

// A backup route with scaled points, which the finalization converts; the
// third is longer than a page, so that a write of it can be torn.
std::string RouteFile(int n, int points) {
  std::string gpx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"crash states\">\n"
      "  <rte><name>Trip " + std::to_string(n) + "</name>";
  for (int i = 0; i < points; ++i)
    gpx += "<rtept lat=\"" + std::to_string(4550170 + 37 * i + n) + "\" lon=\"-" + std::to_string(7356730 + 11 * i) + "\"/>";
  return gpx + "</rte>\n</gpx>\n";
}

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
  s[2].model = sweep::SweepModel(sweep::SweepKind::NoRoom);
  s[2].hdd_free = sweep::SweepHddFree(sweep::SweepKind::NoRoom);
  s[2].items = sweep::SweepItems(sweep::SweepKind::NoRoom);
  s[3].name = "route-files";
  s[3].model = "3100";
  s[3].route_files = true;
  s[3].items = {{"update Welcome.txt", false, {{"fs/HDD/APP/Welcome.txt", kWelcomeOld, kWelcomeNew}}}};
  return s;
}

void WriteScenarioPackage(const Scenario& s, const fs::path& dir, const fs::path& handler) {
  if (s.name == "nand-step") return sweep::WriteSweepPackage(dir, handler, sweep::SweepKind::Full);
  if (s.name == "no-room") return sweep::WriteSweepPackage(dir, handler, sweep::SweepKind::NoRoom);
  // the transaction package's payload is the sweep's own
  sweep::WriteSweepPackage(dir, handler, sweep::SweepKind::Full);
  Put(dir / "zelFWUpd.xml", s.name == "transaction" ? kTransactionXml : kRoutesXml);
  if (s.route_files) Put(dir / "payload" / "Welcome.txt", kWelcomeNew);
}

void WriteScenarioUnitFiles(const Scenario& s, const fs::path& dir) {
  if (s.name == "no-room") return sweep::WriteSweepUnitFiles(dir, sweep::SweepKind::NoRoom);
  if (!s.route_files) return sweep::WriteSweepUnitFiles(dir, sweep::SweepKind::Full);
  Put(dir / "HDD" / "APP" / "Welcome.txt", kWelcomeOld);
}

std::vector<std::pair<std::string, std::string>> ScenarioPcFiles(const Scenario& s, const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  if (!s.route_files) return files;
  files.push_back({"registry.ini", "[SOFTWARE\\Dunvarro\\Wayloft Manager]\nMyGPS=\"" + (root / "Wayloft").string() + "\"\n"});
  for (int n = 1; n <= 4; ++n)
    files.push_back({"Wayloft/Backups/Trip" + std::to_string(n) + ".bck", RouteFile(n, n == 3 ? 120 : 3 + n)});
  // files of the user's that no step of an update may touch
  files.push_back({"Wayloft/Backups/Notes.txt", "my own notes, not a route\n"});
  return files;
}

}  // namespace zelfw::crash
