#pragma once
// The payload checker of a signed package's run: every copy of a file the
// manifest lists is hashed as it is read, and a copy whose bytes are not
// the signed ones fails before its result is put in place. Copies of other
// PC files (the INI working copies the run makes itself) are not checked.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/payload_check.h"
#include "package/signing/package_signature.h"

namespace zelfw {

class ManifestPayloadChecker : public PayloadChecker {
 public:
  explicit ManifestPayloadChecker(const std::vector<SignedFile>& files);
  std::unique_ptr<PayloadCheck> Begin(const std::string& pc_source) override;

 private:
  std::map<std::string, ManifestEntry> by_path_;  // by ComparablePath
};

}  // namespace zelfw
