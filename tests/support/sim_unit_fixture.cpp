/*
 * Builds a simulated unit in the test's temporary folder and reaches it in two ways: through the
 * wrapper with a spy between (MakeUnit, then Link), or directly (OpenUnit, then api()). Both work
 * on the same folder. HostPath and the helpers built on it touch the unit's files on the host,
 * without any link.
 */
#include "tests/support/sim_unit_fixture.h"

#include <algorithm>

#include "platform/lang/language.h"

namespace zelfw::testing {

void SimUnitTest::SetUp() {
  LoadLanguageLibraries(BinDir(), 0x0409);
  SetLogFilePath((dir_ / "zelFWUpd.log").string());
  ResetProgress(0);
  std::filesystem::create_directories(program_dir());
}

// The factory and the log path are process-wide and refer to this test's folder, so they are put
// back before the next test.
void SimUnitTest::TearDown() {
  Unlink();
  SetRemoteApiFactory(nullptr);
  SetLogFilePath("zelFWUpd.log");
}

sim::SimUnitConfig SimUnitTest::Config(const sim::SimUnitOptions& options) {
  return sim::ConfigFromOptions(options);
}

void SimUnitTest::MakeUnit(const sim::SimUnitConfig& config) {
  const std::filesystem::path folder = unit_dir();
  sim::CreateSimUnit(folder, config);
  // The lambda holds its own copy of the folder and shares the spy's state: each call opens the
  // unit anew, while the records carry on.
  SetRemoteApiFactory([folder, spy = spy_] {
    return std::make_unique<SpyRemoteApi>(sim::OpenSimUnit(folder), spy);
  });
}

void SimUnitTest::MakeLinkedUnit() {
  MakeUnit(Config(options_));
  Link();
  sink_.Clear();  // the texts of connecting are not the test's
}

void SimUnitTest::Link() {
  ReleaseFWRAPI();
  rapi_ = GetFWRAPI();
  rapi_->Connect();
}

// May be called with no link up, as TearDown does after a test that never linked.
void SimUnitTest::Unlink() {
  if (rapi_) rapi_->Disconnect();
  rapi_.reset();
  ReleaseFWRAPI();
}

void SimUnitTest::Relink(const std::vector<sim::FaultRule>& faults) {
  Unlink();
  // The settings are read back from the unit, so only the faults change; the new list replaces the
  // old one, and an empty list clears it.
  sim::SimUnitConfig config = sim::ReadSimUnitConfig(unit_dir());
  config.faults = faults;
  sim::WriteSimUnitConfig(unit_dir(), config);
  Link();
}

void SimUnitTest::ConnectWithHandler() {
  // Written before Link, so that the unit is opened with the file already in place.
  PutUnitFile("\\FWA001.tmp", "handler");
  Link();
  rapi_->SetHandlerPath("\\FWA001.tmp");
}

void SimUnitTest::OpenUnit(const std::function<void(sim::SimUnitConfig&)>& change) {
  sim::SimUnitConfig config = Config();
  // 300 blocks of 64 bytes keep the NAND image at 19,200 bytes. The change runs afterwards and can
  // override both numbers.
  config.nand_blocks = 300;
  config.nand_block_size = 64;
  if (change) change(config);
  sim::CreateSimUnit(unit_dir(), config);
  Reopen();
}

void SimUnitTest::Reopen() {
  // Assignment alone would open the new unit while the old one is still alive.
  api_.reset();
  api_ = sim::OpenSimUnit(unit_dir());
  // Starts at a value other than 0, so the check below proves that OpenConnection set it. A failed
  // check leaves only Reopen, not the test that called it.
  long status = 10;
  api_->OpenConnection("USBLNK", &status);
  ASSERT_EQ(status, 0);
}

uint32_t SimUnitTest::Put(const std::string& unit_path, const std::string& bytes) {
  Handle h = api_->CreateFileW(unit_path, kGenericWrite, kFileShareRead, kCreateAlways, 0);
  if (h == kInvalidHandle) return api_->GetLastError();
  uint32_t done = 0;
  int ok = api_->WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  // Read before CloseHandle, which may set an error of its own.
  uint32_t error = ok ? 0 : api_->GetLastError();
  api_->CloseHandle(h);
  return error;
}

std::optional<std::string> SimUnitTest::Get(const std::string& unit_path) {
  Handle h = api_->CreateFileW(unit_path, kGenericRead, kFileShareRead, kOpenExisting, 0);
  if (h == kInvalidHandle) return std::nullopt;
  // A read that fails midway ends the loop as the end of the file does: the bytes so far are
  // returned, not nullopt.
  std::string bytes;
  char buffer[4096];
  uint32_t done = 0;
  while (api_->ReadFile(h, buffer, sizeof buffer, &done) && done > 0) bytes.append(buffer, done);
  api_->CloseHandle(h);
  return bytes;
}

std::filesystem::path SimUnitTest::HostPath(std::string unit_path) const {
  // The leading slashes must go as well: joining an absolute path would drop unit_fs() and point
  // at the host's root.
  std::replace(unit_path.begin(), unit_path.end(), '\\', '/');
  while (!unit_path.empty() && unit_path.front() == '/') unit_path.erase(0, 1);
  return unit_fs() / unit_path;
}

bool SimUnitTest::UnitHas(const std::string& unit_path) const {
  return std::filesystem::exists(HostPath(unit_path));
}

std::string SimUnitTest::UnitBytes(const std::string& unit_path) const {
  return ReadFileBytes(HostPath(unit_path));
}

void SimUnitTest::PutUnitFile(const std::string& unit_path, const std::string& bytes) const {
  WriteFileBytes(HostPath(unit_path), bytes);
}

std::vector<std::string> SimUnitTest::RootFiles() const {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(unit_fs()))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

std::string SimUnitTest::PutPcFile(const std::string& rel, const std::string& bytes) const {
  WriteFileBytes(program_dir() / rel, bytes);
  return PcPath(rel);
}

std::string SimUnitTest::Text(uint32_t id) { return LoadLanguageString(id); }

}  // namespace zelfw::testing
