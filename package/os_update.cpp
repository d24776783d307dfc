#include "package/os_update.h"

#include "device/remote_call.h"
#include "device/remote_files.h"
#include "package/image_record.h"
#include "package/program_folder.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

struct ImageKind {
  std::string_view element;
  uint32_t code;
};

// The handler library on the unit decides which codes it accepts. A GPS
// receiver image takes 4, the next code after the three older kinds.
constexpr ImageKind kImageKinds[] = {
    {"zelFWBLUpdate", 1},
    {"zelFWOSUpdate", 2},
    {"zelFWSLUpdate", 3},
    {"zelFWGPSUpdate", 4},
};

}  // namespace

std::optional<uint32_t> ImageKindCode(std::string_view element_name) {
  for (const ImageKind& kind : kImageKinds)
    if (kind.element == element_name) return kind.code;
  return std::nullopt;
}

void zelCFWOSUpdate::ParseAttributes(const XmlNode& node) {
  const std::string file = RequiredAttribute(node, "file");
  const std::string source_folder = RequiredAttribute(node, "source-path");
  pc_path_ = ComposePcSourcePath(source_folder, file);
}

void zelCFWOSUpdate::Validate(uint64_t& object_store_free, uint64_t& /*volume_free*/,
                              uint64_t& total_bytes) {
  if (source_size_ > object_store_free)
    ThrowNoSpace(pc_path_, kObjectStoreVolume, source_size_, object_store_free);
  total_bytes += source_size_;
}

void zelCFWOSUpdate::Commit() {
  ShowStatus(text_id::kInstallingFirmware);
  const std::string element = element_.Name();
  const std::optional<uint32_t> kind = ImageKindCode(element);
  if (!kind) throw Error(FormatText("Unknown firmware image kind (%ls)", element), FailureKind::kPackageItemRefused);
  const uint64_t checksum = ImageFileChecksum(pc_path_);
  const ImageRecord record = BuildImageRecord(*kind, checksum, temp_path_);
  Ref<zelCFWRAPI> rapi = GetFWRAPI();
  uint32_t answer_size = 0;
  uint8_t* answer = nullptr;
  CallRemoteFunction(*rapi, "zelFWSysUpdate", static_cast<uint32_t>(record.size()), record.data(),
                     &answer_size, &answer);
  // the image is installed: an upload that stays behind does not undo that
  if (!CleanUpUnitFile(*rapi, temp_path_)) AddLeftover(temp_path_);
  temp_path_.clear();
  ShowStatus(text_id::kReady);
}

}  // namespace zelfw
