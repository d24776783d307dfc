#pragma once
// The detached signature of a package's manifest, "zelFWUpd.manifest.sig":
//
//   zelfwupd-signature 1
//   key <64 hex digits: SHA-256 of the signer's raw Ed25519 public key>
//   ed25519 <128 hex digits: the Ed25519 signature of the manifest's bytes>
//
// three lines, each ending in a line feed, nothing else.
#include <string>
#include <string_view>

#include "package/signing/ed25519_key.h"

namespace zelfw {

inline constexpr size_t kSignatureFileMaxBytes = 4096;

struct ManifestSignature {
  KeyId key_id{};
  Ed25519Signature signature{};
};

// Throws zelfw::Error with a short English text when the text is not such
// a signature (a truncated one included).
ManifestSignature ParseSignatureFile(std::string_view text);
std::string FormatSignatureFile(const ManifestSignature& signature);

}  // namespace zelfw
