/*
 * Checks payloads against their manifest entries while they are copied: Begin finds the entry by
 * comparable path, Update hashes and counts each block, and Finish throws when size or digest
 * differ.
 */
#include "package/signing/manifest_payload_checker.h"

#include "package/signing/package_files.h"
#include "package/signing/sha256.h"
#include "platform/base/error.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

class Sha256Check : public PayloadCheck {
 public:
  explicit Sha256Check(const ManifestEntry& entry) : entry_(entry) {}
  void Update(const uint8_t* data, size_t size) override {
    hash_.Update(data, size);
    size_ += size;
  }
  void Finish() override {
    if (size_ != entry_.size || hash_.Finish() != entry_.sha256)
      throw Error(FormatText(LoadLanguageString(text_id::kPayloadChanged), entry_.name), FailureKind::kPayloadChanged);
  }

 private:
  // Refers into the checker's by_path_ map, so the checker must outlive every check it hands out.
  const ManifestEntry& entry_;
  Sha256 hash_;
  uint64_t size_ = 0;
};

}  // namespace

ManifestPayloadChecker::ManifestPayloadChecker(const std::vector<SignedFile>& files) {
  // When two files share a comparable path, emplace keeps the first.
  for (const SignedFile& f : files) by_path_.emplace(ComparablePath(f.pc_path), f.entry);
}

std::unique_ptr<PayloadCheck> ManifestPayloadChecker::Begin(const std::string& pc_source) {
  auto it = by_path_.find(ComparablePath(pc_source));
  if (it == by_path_.end()) return nullptr;
  return std::make_unique<Sha256Check>(it->second);
}

}  // namespace zelfw
