#include "tools/fault_sweep/sweep_package.h"

#include <fstream>
#include <stdexcept>

namespace zelfw::sweep {

namespace fs = std::filesystem;

// Bytes that differ from one file to the next and from old to new.
std::string Pattern(size_t size, unsigned seed) {
  // The bytes come from a xorshift generator and depend on size and seed alone, so each run writes
  // and expects the same data.
  std::string bytes(size, '\0');
  // The state must not start at zero, because xorshift would then yield zeros for good; the small
  // seeds used here cannot cancel the constant.
  uint32_t x = 2463534242u ^ seed;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Creates missing folders and replaces an existing file. Binary mode keeps the CR LF pairs in the
// INI texts as they are.
void Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both opening
  // and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// Regions.idx spans two copy blocks, so a cut copy leaves a part on the unit.
const std::string kWelcomeOld = "Welcome to the old firmware.\r\n";
// The new text is 2032 bytes against 30 for the old one, so the two differ in length as well as
// content.
const std::string kWelcomeNew = "Welcome to the new firmware.\r\n" + std::string(2000, '=') + "\r\n";
const std::string kObsolete = "obsolete data";
const std::string kRegionsOld = Pattern(3000, 1);
// A different seed from the old file's makes the contents differ from the start, not only in
// length, so a partly written new file does not look like the old one.
const std::string kRegionsNew = Pattern(100000, 2);
const std::string kOldRegions = Pattern(700, 3);
const std::string kOsImage = Pattern(6000, 4);
const std::string kGpsImage = Pattern(5000, 5);
// Holds lines to change, lines to delete and neighbours such as Contrast and Distance that the
// edits must leave alone.
const std::string kSettingsIni =
    "[Display]\r\nBrightness=50\r\nContrast=7\r\nGamma=1.0\r\n\r\n[Legacy]\r\nMode=classic\r\n\r\n"
    "[Units]\r\nDistance=km\r\nSpeed=kmh\r\n";
const std::string kMapsIni = "[Maps]\r\nSet=Europe\r\nVersion=3\r\nDetail=Low\r\n\r\n[Cache]\r\nSize=64\r\n";
// Written to the unit but named in neither manifest nor in SweepItems.
const std::string kKeep = "a file no item touches";

// The order of the top-level elements is the order of the Full list in SweepItems. Brightness and
// Version exist in the old INI files and are replaced, while section Map and key Region do not
// exist and have to be created.
const char kPackageXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="2731" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="Welcome.txt" source-path="payload" target-path="\HDD\APP"/>
  <zelFWRemoveFile file="Obsolete.dat" source-path="\HDD\APP"/>
  <zelFWINIUpdate file="Settings.ini" source-path="\HDD\APP">
    <zelFWINIAdd section="Display" key="Brightness" value="80"/>
    <zelFWINIAdd section="Map" key="Detail" value="High"/>
    <zelFWINIDelete section="Legacy"/>
    <zelFWINIDelete section="Units" key="Speed"/>
  </zelFWINIUpdate>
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
  <zelFWOSUpdate file="os.img" source-path="payload"/>
  <zelFWGPSUpdate file="gps.img" source-path="payload"/>
</zelFWUpdate>
)";

// The same-target transaction: Voice.dat removed and updated, Profile.ini
// updated and edited (the edit, made on the old file, is installed last).
const std::string kVoiceOld = Pattern(1500, 6);
const std::string kVoiceNew = Pattern(2500, 7);
const std::string kProfileOld = "[Profile]\r\nOwner=Desk 4\r\nName=Old\r\n";
// Has no Name line and a different Owner, so the Owner line of the final file tells whether the
// edit started from the old file or from this one.
const std::string kProfilePayload = "[Profile]\r\nOwner=Payload\r\n";

// No room: Atlas.bin spans two copy blocks; the volume keeps free what the
// growth of both files needs and less than either new file beside its old one.
const std::string kAtlasOld = Pattern(150000, 8);
const std::string kAtlasNew = Pattern(160000, 9);
// Comes to 10060 bytes. Growing Atlas.bin takes 10000 and leaves 60, while Settings.ini without
// its 26-byte Legacy section still needs 84 of its 110, so a second copy does not fit either.
constexpr uint64_t kNoRoomHddFree = 160000 - 150000 + 60;

// Atlas.bin has to stay first: its growth uses up the space that would otherwise hold a second
// Settings.ini.
const char kNoRoomPackageXml[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelFWUpdate target-model="3100" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="Atlas.bin" source-path="payload" target-path="\HDD\APP"/>
  <zelFWINIUpdate file="Settings.ini" source-path="\HDD\APP">
    <zelFWINIAdd section="Display" key="Brightness" value="80"/>
    <zelFWINIDelete section="Legacy"/>
  </zelFWINIUpdate>
</zelFWUpdate>
)";

// The INI edit carries its values in the manifest, so Atlas.bin is the only payload.
void WriteNoRoomPackage(const fs::path& dir) {
  Put(dir / "zelFWUpd.xml", kNoRoomPackageXml);
  Put(dir / "payload" / "Atlas.bin", kAtlasNew);
}

void WriteNoRoomUnitFiles(const fs::path& dir) {
  Put(dir / "HDD" / "APP" / "Atlas.bin", kAtlasOld);
  Put(dir / "HDD" / "APP" / "Settings.ini", kSettingsIni);
  Put(dir / "HDD" / "APP" / "Keep.dat", kKeep);
}

}  // namespace

// Must equal the target-model attribute of the manifest for the same kind.
std::string SweepModel(SweepKind kind) { return kind == SweepKind::NoRoom ? "3100" : "2731"; }

uint64_t SweepHddFree(SweepKind kind) { return kind == SweepKind::NoRoom ? kNoRoomHddFree : 0; }

void WriteSweepPackage(const fs::path& dir, const fs::path& handler, SweepKind kind) {
  if (kind == SweepKind::NoRoom) {
    WriteNoRoomPackage(dir);
  } else {
    Put(dir / "zelFWUpd.xml", kPackageXml);
    Put(dir / "payload" / "Welcome.txt", kWelcomeNew);
    Put(dir / "payload" / "Regions.idx", kRegionsNew);
    Put(dir / "payload" / "Voice.dat", kVoiceNew);
    Put(dir / "payload" / "Profile.ini", kProfilePayload);
    Put(dir / "payload" / "os.img", kOsImage);
    Put(dir / "payload" / "gps.img", kGpsImage);
  }
  // Put has already created dir by now. The copy takes the name given in the device-handler
  // attribute, whatever the source is called, and overwriting lets the same folder be used again.
  fs::copy_file(handler, dir / "zelFWSys.dll", fs::copy_options::overwrite_existing);
}

// Paths start at HDD here, while SweepItems names the same files below "fs" in the unit folder.
void WriteSweepUnitFiles(const fs::path& dir, SweepKind kind) {
  if (kind == SweepKind::NoRoom) {
    WriteNoRoomUnitFiles(dir);
    return;
  }
  Put(dir / "HDD" / "CFG" / "Voice.dat", kVoiceOld);
  Put(dir / "HDD" / "CFG" / "Profile.ini", kProfileOld);
  Put(dir / "HDD" / "APP" / "Welcome.txt", kWelcomeOld);
  Put(dir / "HDD" / "APP" / "Obsolete.dat", kObsolete);
  Put(dir / "HDD" / "APP" / "Settings.ini", kSettingsIni);
  Put(dir / "HDD" / "APP" / "Keep.dat", kKeep);
  Put(dir / "HDD" / "MAPS" / "Regions.idx", kRegionsOld);
  Put(dir / "HDD" / "MAPS" / "OldRegions.idx", kOldRegions);
  Put(dir / "HDD" / "MAPS" / "Maps.ini", kMapsIni);
}

std::vector<Item> SweepItems(SweepKind kind) {
  // For INI targets, whose final bytes the manifest does not spell out. The false flag keeps the
  // empty new state from being read as "file absent".
  const auto unknown = [](fs::path rel, std::string old_bytes) {
    return Target{std::move(rel), std::move(old_bytes), std::nullopt, false};
  };
  if (kind == SweepKind::NoRoom)
    return {
        {"update Atlas.bin in place", false, {{"fs/HDD/APP/Atlas.bin", kAtlasOld, kAtlasNew}}},
        {"edit Settings.ini in place", false, {unknown("fs/HDD/APP/Settings.ini", kSettingsIni)}},
    };
  // A transaction is one item with all its targets. Voice.dat and Profile.ini are each touched
  // twice in the manifest but listed once, with the state before the first change and after the
  // last. Firmware images have no old state.
  return {
      {"update Welcome.txt", false, {{"fs/HDD/APP/Welcome.txt", kWelcomeOld, kWelcomeNew}}},
      {"remove Obsolete.dat", false, {{"fs/HDD/APP/Obsolete.dat", kObsolete, std::nullopt}}},
      {"edit Settings.ini", false, {unknown("fs/HDD/APP/Settings.ini", kSettingsIni)}},
      {"transaction",
       true,
       {{"fs/HDD/MAPS/Regions.idx", kRegionsOld, kRegionsNew},
        {"fs/HDD/MAPS/OldRegions.idx", kOldRegions, std::nullopt},
        unknown("fs/HDD/MAPS/Maps.ini", kMapsIni)}},
      {"transaction on one target twice",
       true,
       {{"fs/HDD/CFG/Voice.dat", kVoiceOld, kVoiceNew}, unknown("fs/HDD/CFG/Profile.ini", kProfileOld)}},
      {"OS image", false, {{"firmware/OS.img", std::nullopt, kOsImage}}},
      {"GPS image", false, {{"firmware/GPS.img", std::nullopt, kGpsImage}}},
  };
}

// Each target that SweepItems marks as unknown needs an entry here with the same path.
std::vector<IniExpectation> SweepIniExpectations(SweepKind kind) {
  if (kind == SweepKind::NoRoom)
    return {{"fs/HDD/APP/Settings.ini", {"Brightness=80", "Contrast=7"}, {"Brightness=50", "[Legacy]"}}};
  // Untouched lines are listed too, so an edit that loses its neighbours is noticed: deleting
  // Speed must leave Distance in the same section.
  return {
      {"fs/HDD/CFG/Profile.ini", {"Name=Desk", "Owner=Desk 4"}, {"Name=Old", "Owner=Payload"}},
      {"fs/HDD/APP/Settings.ini",
       {"Brightness=80", "[Map]", "Detail=High", "Contrast=7", "Distance=km"},
       {"Brightness=50", "[Legacy]", "Mode=classic", "Speed=kmh"}},
      {"fs/HDD/MAPS/Maps.ini", {"Version=4", "Region=North", "Set=Europe"}, {"Version=3", "[Cache]"}},
  };
}

}  // namespace zelfw::sweep
