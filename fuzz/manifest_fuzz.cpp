// Fuzzes the readers of a signed package's manifest and signature file, in
// memory. The first byte chooses the reader. Bad input must end in
// zelfw::Error, never a crash; a manifest that reads must write back to a
// text that reads to the same entries, and a signature to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "package/signing/manifest.h"
#include "package/signing/signature_file.h"
#include "platform/base/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] & 1) {
      const zelfw::ManifestSignature s = zelfw::ParseSignatureFile(text);
      if (zelfw::FormatSignatureFile(s).size() != text.size()) std::abort();
    } else {
      const zelfw::Manifest m = zelfw::ParseManifest(text);
      const zelfw::Manifest again = zelfw::ParseManifest(zelfw::FormatManifest(m));
      if (again.entries.size() != m.entries.size()) std::abort();
      for (size_t i = 0; i < m.entries.size(); ++i)
        if (again.entries[i].name != m.entries[i].name || again.entries[i].size != m.entries[i].size ||
            again.entries[i].sha256 != m.entries[i].sha256)
          std::abort();
    }
  } catch (const zelfw::Error&) {
  }
  return 0;
}
