#pragma once
// Whether a package is signed by a trusted key and its files are the ones
// signed. Checked before the unit is touched: the signature over the
// manifest, that the manifest lists exactly the files the package uses, that
// each of them is there with its size, and the hash of those read before the
// run (the XML, the handler, the agreement). Payloads are hashed while they
// are copied (ManifestPayloadChecker), or here when asked for (package check).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/signing/manifest.h"
#include "package/signing/trusted_keys.h"
#include "package/xml/xml.h"
#include "platform/base/failure_kind.h"

namespace zelfw {

enum class SignatureState { Unsigned, Signed, Refused };

// A file of the signed package, where it is and what it must hash to.
struct SignedFile {
  std::string pc_path;
  ManifestEntry entry;
};

struct PackageSignature {
  SignatureState state = SignatureState::Unsigned;
  std::string signer;       // the trusted key's name, when signed
  std::string fingerprint;  // the signing key's fingerprint, when known
  std::string manifest_sha256;  // of the manifest as it was checked, when signed
  std::string refusal;      // why it is refused, in the user's language
  FailureKind refusal_kind = FailureKind::kUntold;  // and what kind of refusal
  std::vector<SignedFile> files;  // every manifest entry, when signed
};

enum class PayloadHashing { AtCopy, Now };

// A file of the package the caller has already read for its meaning (the
// XML it parsed): checked from those very bytes, never read again, so that
// a file changed between the two reads cannot pass for the signed one.
struct ReadPackageFile {
  std::string name;  // the manifest's name ("zelFWUpd.xml")
  std::string_view bytes;
};

PackageSignature CheckPackageSignature(const XmlDocument& dom, const std::string& package_dir,
                                       const TrustedKeys& keys,
                                       PayloadHashing payloads = PayloadHashing::AtCopy,
                                       std::span<const ReadPackageFile> already_read = {});

// Whether bytes read from the package file `name` are the ones a signed
// package's manifest lists; true for a package that is not signed or does
// not list the file (its check refuses such a package already).
bool SignedBytesMatch(const PackageSignature& signature, std::string_view name,
                      std::string_view bytes);

// The same for a package known only by its folder (the welcome page); an
// XML that does not parse is refused.
PackageSignature CheckPackageFolderSignature(const std::string& package_dir,
                                             const TrustedKeys& keys,
                                             PayloadHashing payloads = PayloadHashing::AtCopy);

struct SignResult {
  std::string manifest_path;
  std::string signature_path;
  size_t files = 0;
  std::string fingerprint;
};

// Writes the manifest and its signature beside zelFWUpd.xml in package_dir,
// each replaced whole. Throws zelfw::Error (English) when the key, the XML or
// a file the package uses cannot be read, or a name cannot be listed.
SignResult SignPackage(const std::string& package_dir, const std::string& private_key_pem);

}  // namespace zelfw
