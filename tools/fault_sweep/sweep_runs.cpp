// The runs of one case: a fresh unit and package per case, the program's
// environment, and the clean run that counts the remote calls.
#include <stdexcept>

extern char** environ;

#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

Sweep::Case Sweep::NewCase(const std::string& name, const std::string& fault_lines) {
  Case c;
  c.dir = o_.work / name;
  fs::remove_all(c.dir);
  fs::create_directories(c.dir / "state");
  c.unit = c.dir / "unit";
  c.package = c.dir / "package";
  // a fresh copy of one unit made by "sim-unit create" is a fresh unit
  fs::copy(template_unit_, c.unit, fs::copy_options::recursive);
  fs::copy(template_package_, c.package, fs::copy_options::recursive);
  if (!fault_lines.empty()) Write(c.unit / "unit.ini", template_ini_ + "\n[faults]\n" + fault_lines);
  return c;
}

std::vector<std::string> Sweep::Env(const Case& c, const std::string& state) const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    // the run's own settings, state and language, never the caller's
    if (key.rfind("ZELFW_", 0) == 0 || key.rfind("XDG_", 0) == 0 || key.rfind("LC_", 0) == 0 || key == "LANG" ||
        key == "LANGUAGE" || key == "ASAN_OPTIONS")
      continue;
    env.push_back(kv);
  }
  // In a sanitizer build every heap and stack error still ends the run with a
  // report. Two checks are left to the test suite, which runs the same
  // program: the search for leaks at a run's end (a third of its processor
  // time) and the guard zones around globals, whose registration at every
  // start costs two thirds of a start.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "detect_leaks=0:report_globals=0");
  env.push_back("LANG=C");
  env.push_back("ZELFW_CLOCK=instant");
  env.push_back("ZELFW_SETTINGS=" + (c.dir / "registry.ini").string());
  env.push_back("XDG_STATE_HOME=" + (c.dir / state).string());
  env.push_back("XDG_CONFIG_HOME=" + (c.dir / "config").string());
  env.push_back("XDG_DATA_HOME=" + (c.dir / "data").string());
  return env;
}

RunOutcome Sweep::Update(const Case& c, const std::string& tag, const std::string& state) {
  ++c.runs[state];
  RunOutcome run;
  const fs::path out = c.dir / ("stdout-" + tag + ".txt");
  const fs::path err = c.dir / ("stderr-" + tag + ".txt");
  run.child = RunChild(o_.cli,
                       {"update", "--unit", "sim:" + c.unit.string(), "--package-dir", c.package.string(), "--json"},
                       Env(c, state), c.dir, out, err, std::chrono::seconds(o_.timeout_seconds));
  const std::string errors = ReadIf(err).value_or("");
  run.sanitizer_report = errors.find("Sanitizer") != std::string::npos || errors.find("runtime error:") != std::string::npos;
  run.result = ParseResultEvent(ReadIf(out).value_or(""));
  return run;
}

ChildResult Sweep::Desk(const Case& c, const std::vector<std::string>& args, const std::string& tag) const {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--unit", "sim:" + c.unit.string()});
  return RunChild(o_.cli, all, Env(c), c.dir, c.dir / ("stdout-" + tag + ".txt"), c.dir / ("stderr-" + tag + ".txt"),
                  std::chrono::seconds(o_.timeout_seconds));
}

void Sweep::Prepare() {
  fs::create_directories(o_.work);
  handler_bytes_ = Read(o_.handler);
  template_package_ = o_.work / "template-package";
  WriteSweepPackage(template_package_, o_.handler, kind_);
  const fs::path unit_files = o_.work / "template-files";
  WriteSweepUnitFiles(unit_files, kind_);
  template_unit_ = o_.work / "template-unit";
  MakeTemplateUnit(unit_files, 0);
  if (const uint64_t free = SweepHddFree(kind_)) {
    // the volume is sized by what the made unit holds on it
    uint64_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(template_unit_ / "fs" / "HDD"))
      if (e.is_regular_file()) used += e.file_size();
    fs::remove_all(template_unit_);
    MakeTemplateUnit(unit_files, used + free);
  }
  template_ini_ = Read(template_unit_ / "unit.ini");
  template_nand_ = Read(template_unit_ / "nand.img");
  for (const auto& e : fs::recursive_directory_iterator(template_unit_ / "fs"))
    if (e.is_regular_file()) template_files_[fs::relative(e.path(), template_unit_)] = Read(e.path());

  // a clean run: everything new; its INI results become the "new" state
  items_ = SweepItems(kind_);
  Case clean = NewCase("clean", "");
  RunOutcome run = Update(clean, "1");
  if (run.child.exit_status != 0 || run.sanitizer_report)
    throw std::runtime_error("a run without faults failed (see " + clean.dir.string() + ")");
  for (const IniExpectation& ini : SweepIniExpectations(kind_)) {
    const std::string text = ReadIf(clean.unit / ini.rel).value_or("");
    for (const std::string& line : ini.present)
      if (text.find(line) == std::string::npos)
        throw std::runtime_error("a clean run's " + ini.rel.string() + " lacks " + line);
    for (const std::string& line : ini.absent)
      if (text.find(line) != std::string::npos)
        throw std::runtime_error("a clean run's " + ini.rel.string() + " still holds " + line);
  }
  for (Item& item : items_)
    for (Target& t : item.targets)
      if (!t.new_known) t.new_bytes = ReadIf(clean.unit / t.rel);
  std::vector<std::string> broken;
  CheckRecovered(clean, run, broken);
  if (!broken.empty()) throw std::runtime_error("a clean run is already wrong: " + broken.front());
  fs::remove_all(clean.dir);

  // A pulled cable shows as the "unplugged" file: the first N at which it
  // does not appear is one past the clean run's last remote call.
  uint64_t hi = 64;
  uint64_t lo = 0;
  while (PullsAt(hi)) {
    lo = hi;
    hi *= 2;
    if (hi > (1u << 20)) throw std::runtime_error("a clean run never ends its remote calls");
  }
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (PullsAt(mid) ? lo : hi) = mid;
  }
  clean_calls_ = lo;
}

void Sweep::MakeTemplateUnit(const fs::path& unit_files, uint64_t hdd_size) {
  // a small NAND with pending scan and format polls keeps the step's loops in the sweep
  std::vector<std::string> args = {"sim-unit", "create", template_unit_.string(), "--model", SweepModel(kind_),
                                   "--nand", "16x512", "--scan-polls", "2", "--format-polls", "3", "--files",
                                   unit_files.string()};
  if (hdd_size) {
    args.push_back("--hdd-size");
    args.push_back(std::to_string(hdd_size));
  }
  const ChildResult made = RunChild(o_.cli, args, {"LANG=C"}, o_.work, o_.work / "create.out",
                                    o_.work / "create.err", std::chrono::seconds(o_.timeout_seconds));
  if (made.exit_status != 0) throw std::runtime_error("sim-unit create failed: " + Read(o_.work / "create.err"));
}

bool Sweep::PullsAt(uint64_t n) {
  Case c = NewCase("probe", "drop_link_at_call = " + std::to_string(n) + "\n");
  Update(c, "1");
  const bool pulled = Pulled(c);
  fs::remove_all(c.dir);
  return pulled;
}


}  // namespace zelfw::sweep
