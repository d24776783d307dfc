// How a case's runs are judged: what the unit holds after each run, and
// what the exit status, the result event and the PC's files may be.
#include <set>

#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {

// Old versions kept on the PC for a write in place go once the write is
// done or put right: none is left after a run that finished.
// So do the INI working copies, also those a killed run left.
void Sweep::CheckPcCopiesGone(const Case& c, std::vector<std::string>& broken) const {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(c.dir / "state", ec)) {
    if (!e.is_regular_file()) continue;
    const fs::path folder = e.path().parent_path().extension();
    if (folder == ".old")
      broken.push_back("after the second run, a PC copy is left: " + e.path().filename().string());
    if (folder == ".work")
      broken.push_back("after the second run, a working copy is left: " + e.path().filename().string());
  }
}

void Sweep::CheckUnit(const Case& c, std::vector<std::string>& broken, std::vector<bool>& item_new,
                      std::vector<bool>& item_old, std::vector<fs::path>* root_temps) const {
  std::set<fs::path> targets;
  for (const Item& item : items_) {
    bool all_new = true, all_old = true;
    for (const Target& t : item.targets) {
      targets.insert(t.rel);
      const std::optional<std::string> now = ReadIf(c.unit / t.rel);
      const bool is_old = now == t.old_bytes, is_new = now == t.new_bytes;
      if (!is_old && !is_new)
        broken.push_back("file neither old nor new: " + t.rel.string() +
                         (now ? " (" + std::to_string(now->size()) + " bytes)" : " (absent)"));
      all_new = all_new && is_new;
      all_old = all_old && is_old;
    }
    if (item.in_transaction && !all_new && !all_old) broken.push_back("transaction partly applied: " + item.name);
    item_new.push_back(all_new);
    item_old.push_back(all_old);
  }
  std::set<fs::path> seen;
  for (const auto& e : fs::recursive_directory_iterator(c.unit / "fs")) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), c.unit);
    seen.insert(rel);
    if (targets.count(rel)) continue;
    const bool in_root = rel.parent_path() == "fs";
    if (IsUnitTempName(rel.filename().string())) {
      if (!in_root) broken.push_back("FW*.tmp in a user folder: " + rel.string());
      else if (root_temps) root_temps->push_back(rel);
      continue;
    }
    auto old = template_files_.find(rel);
    if (old == template_files_.end()) broken.push_back("unexpected file: " + rel.string());
    else if (ReadIf(e.path()) != old->second) broken.push_back("untouched file changed: " + rel.string());
  }
  for (const auto& [rel, bytes] : template_files_)
    if (!targets.count(rel) && !seen.count(rel)) broken.push_back("untouched file gone: " + rel.string());
}

void Sweep::CheckRun(const RunOutcome& run, const std::string& which, std::vector<std::string>& broken) const {
  if (run.child.timed_out) broken.push_back("hang: " + which + " run passed " + std::to_string(o_.timeout_seconds) + " s");
  else if (run.child.signal) broken.push_back("crash: " + which + " run ended by signal " + std::to_string(run.child.signal));
  if (run.sanitizer_report) broken.push_back("crash: sanitizer report in the " + which + " run");
}

// Exit 5: every item applied, then the link went before clean-up or the
// restart; only a pulled cable may end a run so.
std::string Sweep::ClassifyAppliedLinkLost(const RunOutcome& run, bool pulled, const std::vector<bool>& item_new,
                                           bool nand_kept, std::vector<std::string>& broken) const {
  if (!pulled) broken.push_back("exit 6 but the link was not lost");
  for (size_t i = 0; i < items_.size(); ++i)
    if (!item_new[i]) broken.push_back("exit 6 but not applied: " + items_[i].name);
  if (!nand_kept) broken.push_back("exit 6 but the NAND changed");
  if (!run.result || run.result->ok || !run.result->disconnected)
    broken.push_back("exit 6 without a disconnected, failed result");
  return "applied-link-lost";
}

std::string Sweep::ClassifyFirstRun(const Case& c, const RunOutcome& run, bool pulled,
                                    std::vector<std::string>& broken, bool said_not_connected) const {
  CheckRun(run, "first", broken);
  std::vector<bool> item_new, item_old;
  std::vector<std::string> unit_problems;
  CheckUnit(c, unit_problems, item_new, item_old, nullptr);
  const int status = run.child.exit_status;
  // A run whose cable was pulled could not put the unit back: it fails, and
  // the next run, checked after it, must put things right. Any other run
  // answers for the unit it leaves.
  if (!(pulled && status == 1)) broken.insert(broken.end(), unit_problems.begin(), unit_problems.end());
  if (status < 0) return "no exit";
  const bool nand_kept = ReadIf(c.unit / "nand.img") == template_nand_;
  if (status == 0) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (!item_new[i]) broken.push_back("exit 0 but not applied: " + items_[i].name);
    if (!nand_kept) broken.push_back("exit 0 but the NAND changed");
    if (!run.result || !run.result->ok) broken.push_back("exit 0 without an ok result event");
    return "finished-all-new";
  }
  if (o_.undone_statuses.count(status)) {
    bool undone = false;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].in_transaction) undone = undone || item_old[i];
      else if (!item_new[i]) broken.push_back("transaction undone but not applied: " + items_[i].name);
    }
    if (!undone) broken.push_back("transaction-undone status but no transaction undone");
    if (!nand_kept) broken.push_back("transaction undone but the NAND changed");
    return "finished-transaction-undone";
  }
  if (status == 1) {
    if (!run.result || run.result->ok) broken.push_back("exit 1 without a failed result event");
    // whatever the unit answered, the user is told a reason of its own
    if (run.result && run.result->reason_kind == "unknown")
      broken.push_back("a failure without a reason of its own: " + run.result->text);
    return "failed-consistent";
  }
  if (status == 6) return ClassifyAppliedLinkLost(run, pulled || said_not_connected, item_new, nand_kept, broken);
  broken.push_back("exit status " + std::to_string(status) + " is neither 0, 1 nor an undone status");
  return "exit " + std::to_string(status);
}

// After a run that must have left every item applied: all new, no temporary
// file but the run's handler copy, the NAND as it was.
void Sweep::CheckHistory(const Case& c, const RunOutcome& last, std::vector<std::string>& broken) const {
  // runs of other state folders keep histories of their own
  if (c.runs.size() != 1 || !c.runs.count("state") || last.child.exit_status < 0) return;
  const ChildResult shown = Desk(c, {"history", "--json"}, "history");
  const std::string out = ReadIf(c.dir / "stdout-history.txt").value_or("");
  int rows = 0;
  bool running = false;
  std::string newest;
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (rows++ == 0) newest = line;
    running = running || line.find("\"outcome\":\"running\"") != std::string::npos;
  }
  if (shown.exit_status != 0) broken.push_back("history: exit " + std::to_string(shown.exit_status));
  if (rows != c.runs.at("state"))
    broken.push_back("history: " + std::to_string(rows) + " rows for " + std::to_string(c.runs.at("state")) + " runs");
  if (running) broken.push_back("history: a row still running after the last run");
  if (newest.find("\"exit_status\":" + std::to_string(last.child.exit_status) + ",") == std::string::npos)
    broken.push_back("history: the newest row is not the last run's exit status");
}

void Sweep::CheckRecovered(const Case& c, const RunOutcome& run, std::vector<std::string>& broken) const {
  CheckRun(run, "second", broken);
  CheckHistory(c, run, broken);
  if (!run.child.timed_out && run.child.exit_status != 0)
    broken.push_back("after the second run, not finished: exit " + std::to_string(run.child.exit_status) +
                     (run.result ? " (" + run.result->text + ")" : ""));
  std::vector<bool> item_new, item_old;
  std::vector<fs::path> root_temps;
  std::vector<std::string> problems;
  CheckUnit(c, problems, item_new, item_old, &root_temps);
  for (const std::string& p : problems) broken.push_back("after the second run, " + p);
  for (size_t i = 0; i < items_.size(); ++i)
    if (!item_new[i]) broken.push_back("after the second run, not new: " + items_[i].name);
  bool handler_seen = false;
  for (const fs::path& rel : root_temps) {
    if (!handler_seen && ReadIf(c.unit / rel) == handler_bytes_) {
      handler_seen = true;
      continue;
    }
    broken.push_back("after the second run, FW*.tmp left: " + rel.string());
  }
  if (ReadIf(c.unit / "nand.img") != template_nand_) broken.push_back("after the second run, NAND not as it was");
}

// A backup changed after its read must never reach the NAND: the run
// refuses and leaves the NAND, the journal and the backup as they are; with
// the byte put back, the next run puts the NAND right.
void Sweep::CheckChangedBackupRefused(const Case& c, const fs::path& backup, std::vector<std::string>& broken) {
  std::string bytes = Read(backup);
  if (bytes.empty()) return;
  const std::string good = bytes;
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
  Write(backup, bytes);
  const std::string nand_before = ReadIf(c.unit / "nand.img").value_or("");
  const RunOutcome run = Update(c, "changed-backup");
  CheckRun(run, "changed-backup", broken);
  const std::string nand_after = ReadIf(c.unit / "nand.img").value_or("");
  if (run.child.exit_status == 0) {
    if (nand_after != template_nand_) broken.push_back("changed backup: exit 0 but the NAND is not as it was");
  } else {
    if (nand_after != nand_before) broken.push_back("changed backup: refused, but the NAND was written");
    if (ReadIf(backup) != bytes) broken.push_back("changed backup: the backup was not kept as it is");
    if (!BackupStillNeeded(c.dir / "state")) broken.push_back("changed backup: the journal's NAND entry is gone");
  }
  Write(backup, good);
}


}  // namespace zelfw::sweep
