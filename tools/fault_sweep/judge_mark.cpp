// How a run after a cut is judged when it cannot see what the cut run left
// on the PC: it never takes an erased or half-written NAND for the unit's
// own; it finishes with the NAND as it was, or refuses with the unit's mark
// and changes nothing.
#include "tools/fault_sweep/sweep.h"

namespace zelfw::sweep {
namespace {

// The unit's mark as the refusal reads in English (texts 10780, 10783, 10784).
bool SaysTheMark(const std::string& out) {
  return ContainsNoCase(out, "was cut short on computer") || ContainsNoCase(out, "is no longer there (set aside") ||
         ContainsNoCase(out, "carries a mark of an unfinished update");
}

}  // namespace

bool Sweep::CheckFinishedOrRefusedByMark(const Case& c, const RunOutcome& run, const std::string& tag,
                                         const std::string& nand_before, std::vector<std::string>& broken) const {
  CheckRun(run, tag, broken);
  const std::string nand = ReadIf(c.unit / "nand.img").value_or("");
  const int status = run.child.exit_status;
  if (status == 0) {
    std::vector<bool> item_new, item_old;
    std::vector<std::string> problems;
    CheckUnit(c, problems, item_new, item_old, nullptr);
    for (size_t i = 0; i < items_.size(); ++i)
      if (!item_new[i]) broken.push_back(tag + ": exit 0 but not applied: " + items_[i].name);
    if (nand != template_nand_) broken.push_back(tag + ": exit 0 but the NAND changed");
    return false;
  }
  const std::string out = ReadIf(c.dir / ("stdout-" + tag + ".txt")).value_or("");
  if (status == 1 && SaysTheMark(out)) {
    if (nand != nand_before) broken.push_back(tag + ": refused by the mark, but the NAND was written");
    return true;
  }
  if (nand != template_nand_ && nand != nand_before) broken.push_back(tag + ": the NAND was written");
  if (nand != template_nand_)
    broken.push_back(tag + ": exit " + std::to_string(status) + " over a changed NAND without the mark's text");
  else if (status != 1)
    broken.push_back(tag + ": exit " + std::to_string(status) + ", neither finished nor refused");
  return false;
}

}  // namespace zelfw::sweep
