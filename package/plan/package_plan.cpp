#include "package/plan/package_plan.h"

#include <exception>

#include "package/copy_file.h"
#include "package/delete_file.h"
#include "package/image_record.h"
#include "package/no_room.h"
#include "package/ini_edits.h"
#include "package/ini_file_item.h"
#include "package/os_update.h"
#include "package/remove_file_to_rb.h"
#include "package/update_file.h"
#include "package/update_transaction.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

// More than any unit holds, and far enough below 2^64 that validation's
// sums cannot wrap.
constexpr uint64_t kPlenty = uint64_t{1} << 62;

std::string Attribute(const XmlNode& node, std::string_view name) {
  std::string value;
  GetAttributeText(node, name, value);
  return value;
}

PlanStep StepOf(const zelCFWUpdateItem& item, bool image_crcs);

std::vector<PlanStep> StepsOf(const ChildList& list, bool image_crcs) {
  std::vector<PlanStep> steps;
  list.ForEach([&](const zelCFWUpdateItem& child) { steps.push_back(StepOf(child, image_crcs)); });
  return steps;
}

// The most derived kinds are asked first: an upload is also a copy, an
// image also an upload, a set-aside also a removal.
PlanStep StepOf(const zelCFWUpdateItem& item, bool image_crcs) {
  PlanStep step;
  const XmlNode element = item.SourceElement();
  step.element = element.Name();
  step.line = XmlLineOf(element);
  if (const auto* transaction = dynamic_cast<const zelCFWUpdateTransaction*>(&item)) {
    step.action = PlanAction::Transaction;
    step.steps = StepsOf(transaction->Children(), image_crcs);
  } else if (const auto* image = dynamic_cast<const zelCFWOSUpdate*>(&item)) {
    step.action = PlanAction::InstallImage;
    step.pc_path = image->PcPath();
    step.bytes = image->SourceSize();
    step.image_kind = ImageKindCode(step.element).value_or(0);
    try {
      if (image_crcs) step.crc = ImageFileChecksum(image->PcPath());
    } catch (const std::exception&) {
      // left without a CRC: the package check tells why
    }
  } else if (const auto* upload = dynamic_cast<const zelCFWUpdateFile*>(&item)) {
    step.action = PlanAction::Upload;
    step.pc_path = upload->PcPath();
    step.unit_path = upload->UnitPath();
    step.bytes = upload->SourceSize();
  } else if (const auto* copy = dynamic_cast<const zelCFWCopyFile*>(&item)) {
    step.action = PlanAction::Copy;
    step.pc_path = copy->PcPath();
    step.unit_path = copy->UnitPath();
    step.bytes = copy->SourceSize();
  } else if (const auto* ini = dynamic_cast<const zelCFWIniFile*>(&item)) {
    step.action = PlanAction::EditIni;
    step.unit_path = ini->UnitPath();
    step.steps = StepsOf(ini->Edits(), image_crcs);
  } else if (const auto* aside = dynamic_cast<const zelCFWRemoveFileToRB*>(&item)) {
    step.action = PlanAction::SetAside;
    step.unit_path = aside->UnitPath();
    step.unit_bytes = aside->UnitSize();
  } else if (const auto* removal = dynamic_cast<const zelCFWDeleteFile*>(&item)) {
    step.action = PlanAction::Remove;
    step.unit_path = removal->UnitPath();
    step.unit_bytes = removal->UnitSize();
  } else if (dynamic_cast<const zelCFWIniAdd*>(&item)) {
    step.action = PlanAction::SetIniValue;
    step.section = Attribute(element, "section");
    step.key = Attribute(element, "key");
    step.value = Attribute(element, "value");
  } else if (dynamic_cast<const zelCFWIniDelete*>(&item)) {
    std::string key;
    step.section = Attribute(element, "section");
    step.action = GetAttributeText(element, "key", key) == 0 ? PlanAction::DeleteIniKey
                                                             : PlanAction::DeleteIniSection;
    step.key = key;
  }
  return step;
}

// Validation of the whole list from the given free space, as the update
// runs it: true when every item fits.
bool Validates(const ChildList& items, uint64_t object_store_free, uint64_t hdd_free,
               uint64_t* total_bytes = nullptr) {
  uint64_t total = 0;
  try {
    items.ForEach(
        [&](zelCFWUpdateItem& item) { item.Validate(object_store_free, hdd_free, total); });
  } catch (const std::exception&) {
    return false;
  }
  if (total_bytes) *total_bytes = total;
  return true;
}

// The least start for which accepts holds; validation is monotone in the
// free space it starts from.
template <typename Accepts>
uint64_t LeastAccepted(Accepts accepts) {
  uint64_t low = 0;
  uint64_t high = kPlenty;
  if (accepts(low)) return 0;
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    (accepts(middle) ? high : low) = middle;
  }
  return high;
}

// Silences the log and the output sink for as long as it lives.
class QuietOutput {
 public:
  QuietOutput() : log_(LogFilePath()), sink_(GetOutputSink()) {
    SetLogFilePath("");
    SetOutputSink(nullptr);
  }
  ~QuietOutput() {
    SetLogFilePath(log_);
    SetOutputSink(sink_);
  }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  std::string log_;
  OutputSink* sink_;
};

// Marks a step that does not fit with the failure and, for want of room,
// the shortfall.
void MarkNotFit(PlanStep& step, const std::exception& failure) {
  step.not_fit = failure.what();
  if (const auto* no_room = dynamic_cast<const NoRoomError*>(&failure)) step.no_room = no_room->room();
}

// Validates the items in turn against the free space, as the update does;
// an item that does not fit is marked and left out of the count, and the
// rest go on. The items of a transaction are each tried too, so that every
// one that does not fit is marked, not only the first. True when all fit.
bool FitSteps(const ChildList& items, std::vector<PlanStep>& steps, uint64_t& object_store_free,
              uint64_t& hdd_free, uint64_t& total) {
  bool fits = true;
  size_t index = 0;
  items.ForEach([&](zelCFWUpdateItem& item) {
    PlanStep* step = index < steps.size() ? &steps[index] : nullptr;
    ++index;
    const auto* transaction = dynamic_cast<const zelCFWUpdateTransaction*>(&item);
    if (transaction && step) {
      // a transaction gives its object-store space back once committed
      const uint64_t object_store_before = object_store_free;
      uint64_t object_store = object_store_free;
      uint64_t hdd = hdd_free;
      uint64_t bytes = total;
      if (FitSteps(transaction->Children(), step->steps, object_store, hdd, bytes)) {
        hdd_free = hdd;
        total = bytes;
        object_store_free = object_store_before;
        return;
      }
      fits = false;
      for (const PlanStep& inner : step->steps) {
        if (inner.not_fit.empty()) continue;
        step->not_fit = inner.not_fit;
        step->no_room = inner.no_room;
        break;
      }
      return;
    }
    uint64_t object_store = object_store_free;
    uint64_t hdd = hdd_free;
    uint64_t bytes = total;
    try {
      item.Validate(object_store, hdd, bytes);
      object_store_free = object_store;
      hdd_free = hdd;
      total = bytes;
    } catch (const std::exception& e) {
      fits = false;
      if (step) MarkNotFit(*step, e);
    }
  });
  return fits;
}

}  // namespace

bool PackagePlan::Fits() const {
  for (const PlanStep& step : steps)
    if (!step.not_fit.empty()) return false;
  return true;
}

PackagePlan PlanItems(const ChildList& items, bool image_crcs) {
  PackagePlan plan;
  plan.steps = StepsOf(items, image_crcs);
  return plan;
}

void MeasureNeeds(const ChildList& items, PackagePlan& plan) {
  QuietOutput quiet;
  plan.total_bytes = 0;
  if (!Validates(items, kPlenty, kPlenty, &plan.total_bytes)) return;
  plan.object_store_needed =
      LeastAccepted([&](uint64_t free) { return Validates(items, free, kPlenty); });
  plan.hdd_needed = LeastAccepted([&](uint64_t free) { return Validates(items, kPlenty, free); });
}

bool FitToUnit(const ChildList& items, PackagePlan& plan, uint64_t object_store_free,
               uint64_t hdd_free) {
  plan.object_store_free = object_store_free;
  plan.hdd_free = hdd_free;
  uint64_t total = 0;
  return FitSteps(items, plan.steps, object_store_free, hdd_free, total);
}

}  // namespace zelfw
