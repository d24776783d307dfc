/*
 * Decides whether a package folder is unsigned, signed by a trusted key or refused, and writes the
 * manifest and signature that make it signed. CheckPackageSignature works from the outside in: the
 * signature file, the trusted key it names, the signature over the manifest's raw bytes, then the
 * manifest's entries against the files. A failed check becomes a Refused result with its text and
 * kind instead of an exception. SignPackage builds its manifest from the same FilesThePackageUses
 * list that the check later holds against it.
 */
#include "package/signing/package_signature.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "package/signing/package_files.h"
#include "package/signing/sha256.h"
#include "package/signing/signature_file.h"
#include "platform/base/error.h"
#include "platform/io/file_io.h"
#include "platform/io/regular_file.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

// A whole small file, or nullopt when it cannot be read or is larger than limit.
std::optional<std::string> ReadBounded(const fs::path& path, size_t limit) {
  std::string bytes;
  if (ReadRegularFile(path.string(), limit, bytes) != ReadFileResult::kRead) return std::nullopt;
  return bytes;
}

// Each refusal's text and the kind of refusal it is.
FailureKind RefusalKind(uint32_t id) {
  // A bad signature and a damaged manifest share the default kind; only their texts differ.
  switch (id) {
    case text_id::kPackageFileNotInManifest: return FailureKind::kPackageFileUnlisted;
    case text_id::kPackageFileChanged: return FailureKind::kPackageFileChanged;
    case text_id::kPackageFileMissing: return FailureKind::kPackageFileMissing;
    case text_id::kPackageUntrustedKey: return FailureKind::kSignerUntrusted;
    // a manifest that does not read is no longer what its maker signed
    default: return FailureKind::kSignatureBad;
  }
}

PackageSignature Refused(uint32_t id, const std::string& argument = {}) {
  PackageSignature result;
  result.state = SignatureState::Refused;
  result.refusal = FormatText(LoadLanguageString(id), argument);
  result.refusal_kind = RefusalKind(id);
  return result;
}

// Compares the sizes first, so bytes of another length are turned down without being hashed.
bool BytesMatch(const ManifestEntry& entry, std::string_view bytes) {
  return bytes.size() == entry.size && Sha256Of(bytes) == entry.sha256;
}

// Every manifest entry is there with its size; those named are hashed, those
// already read are checked from their bytes.
std::optional<PackageSignature> CheckFiles(const Manifest& manifest, const std::string& package_dir,
                                           const std::vector<PackageFile>& used,
                                           PayloadHashing payloads,
                                           std::span<const ReadPackageFile> already_read,
                                           std::vector<SignedFile>& out) {
  // The manifest must cover all the XML uses. It may list more, but the loop over its entries
  // below still requires those extra files to be there with their listed size.
  for (const PackageFile& file : used)
    if (!manifest.Find(file.name)) return Refused(text_id::kPackageFileNotInManifest, file.name);
  // These bytes were read by the caller, so they are checked themselves; hashing the file again
  // could see different content from what the caller holds.
  for (const ReadPackageFile& file : already_read) {
    const ManifestEntry* entry = manifest.Find(file.name);
    if (!entry) return Refused(text_id::kPackageFileNotInManifest, file.name);
    if (!BytesMatch(*entry, file.bytes)) return Refused(text_id::kPackageFileChanged, file.name);
  }
  for (const ManifestEntry& entry : manifest.entries) {
    const std::string path = ManifestNameToPcPath(entry.name, package_dir);
    const bool read = std::any_of(already_read.begin(), already_read.end(),
                                  [&](const ReadPackageFile& f) { return f.name == entry.name; });
    // Its bytes matched in the loop above, so the disk is not consulted again.
    if (read) {
      out.push_back({path, entry});
      continue;
    }
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return Refused(text_id::kPackageFileMissing, entry.name);
    // A cheap test before any hashing: an entry of 1000 bytes whose file now has 1001 is refused
    // here without being read.
    if (size != entry.size) return Refused(text_id::kPackageFileChanged, entry.name);
    // Without PayloadHashing::Now a payload passes here on presence and size alone, and its digest
    // is left to the check made while it is copied. Files marked checked_before_run are hashed in
    // either case.
    bool hash_now = payloads == PayloadHashing::Now;
    for (const PackageFile& file : used)
      if (file.name == entry.name && file.checked_before_run) hash_now = true;
    if (hash_now) {
      const std::optional<FileHash> hash = HashFile(path);
      if (!hash) return Refused(text_id::kPackageFileMissing, entry.name);
      // The size is compared again because the file may have changed since file_size looked at it.
      if (hash->size != entry.size || hash->digest != entry.sha256)
        return Refused(text_id::kPackageFileChanged, entry.name);
    }
    out.push_back({path, entry});
  }
  return std::nullopt;
}

}  // namespace

PackageSignature CheckPackageSignature(const XmlDocument& dom, const std::string& package_dir,
                                       const TrustedKeys& keys, PayloadHashing payloads,
                                       std::span<const ReadPackageFile> already_read) {
  const fs::path folder(package_dir);
  const fs::path manifest_path = folder / kManifestFile;
  const fs::path signature_path = folder / kSignatureFile;
  std::error_code ec;
  const bool has_manifest = fs::exists(manifest_path, ec);
  const bool has_signature = fs::exists(signature_path, ec);
  // With neither file present the package counts as unsigned and gets the default result, not a
  // refusal.
  if (!has_manifest && !has_signature) return {};
  // a manifest without its signature, or the other way round, is not signed as it should be
  if (!has_manifest) return Refused(text_id::kPackageBadSignature);

  // A missing signature file ends here as well, since ReadBounded gives nullopt for it.
  const std::optional<std::string> signature_text = ReadBounded(signature_path, kSignatureFileMaxBytes);
  if (!signature_text) return Refused(text_id::kPackageBadSignature);
  ManifestSignature signature;
  try {
    signature = ParseSignatureFile(*signature_text);
  } catch (const Error&) {
    return Refused(text_id::kPackageBadSignature);
  }
  const std::optional<std::string> manifest_text = ReadBounded(manifest_path, kManifestMaxBytes);
  if (!manifest_text) return Refused(text_id::kPackageManifestDamaged, "too large or not readable");

  // The key id in the signature file only selects which trusted key to try; the proof is the
  // Verify below. For an unknown signer no key is at hand, so the fingerprint is formed from the
  // id alone.
  const TrustedKey* key = keys.Find(signature.key_id);
  if (!key) return Refused(text_id::kPackageUntrustedKey, FingerprintOf(signature.key_id));
  // Verified over the text exactly as read and before parsing, so ParseManifest sees only text a
  // trusted key has signed.
  if (!key->key.Verify(*manifest_text, signature.signature)) {
    PackageSignature bad = Refused(text_id::kPackageBadSignature);
    bad.fingerprint = key->key.Fingerprint();
    return bad;
  }
  Manifest manifest;
  try {
    manifest = ParseManifest(*manifest_text);
  } catch (const Error& e) {
    return Refused(text_id::kPackageManifestDamaged, e.what());
  }

  PackageSignature result;
  result.state = SignatureState::Signed;
  result.signer = key->name;
  result.fingerprint = key->key.Fingerprint();
  result.manifest_sha256 = ToHex(Sha256Of(*manifest_text));
  if (auto refused = CheckFiles(manifest, package_dir, FilesThePackageUses(dom, package_dir), payloads,
                                already_read, result.files)) {
    // The signature itself held and only a file failed, so the refusal still tells who signed. The
    // files gathered so far are dropped with result.
    refused->signer = result.signer;
    refused->fingerprint = result.fingerprint;
    return *refused;
  }
  return result;
}

bool SignedBytesMatch(const PackageSignature& signature, std::string_view name,
                      std::string_view bytes) {
  if (signature.state != SignatureState::Signed) return true;
  // Compares bytes with the entry recorded at check time, without touching the disk; a name the
  // manifest does not list has nothing to be compared with.
  for (const SignedFile& file : signature.files)
    if (file.entry.name == name) return BytesMatch(file.entry, bytes);
  return true;
}

PackageSignature CheckPackageFolderSignature(const std::string& package_dir, const TrustedKeys& keys,
                                             PayloadHashing payloads) {
  std::optional<XmlDocument> dom = XmlDocument::ParseFile((fs::path(package_dir) / "zelFWUpd.xml").string());
  // a package that does not load is refused by the update itself
  if (!dom) return {};
  return CheckPackageSignature(*dom, package_dir, keys, payloads);
}

// Everything that can fail on the input, from the key and the XML to the hashing and the trial
// parse, comes before the first write, so such a failure leaves an earlier manifest and signature
// as they were.
SignResult SignPackage(const std::string& package_dir, const std::string& private_key_pem) {
  const Ed25519Key key = Ed25519Key::LoadPrivatePem(private_key_pem);
  const fs::path folder(package_dir);
  std::string parse_error;
  std::optional<XmlDocument> dom = XmlDocument::ParseFile((folder / "zelFWUpd.xml").string(), &parse_error);
  if (!dom) throw Error("zelFWUpd.xml does not parse: " + parse_error);

  Manifest manifest;
  for (const PackageFile& file : FilesThePackageUses(*dom, package_dir)) {
    const std::optional<FileHash> hash = HashFile(file.pc_path);
    if (!hash) throw Error("Couldn't read " + file.pc_path);
    manifest.entries.push_back({file.name, hash->size, hash->digest});
  }
  const std::string text = FormatManifest(manifest);
  // what is written must read back as written: a name the reader refuses
  // would only fail at the first update
  try {
    ParseManifest(text);
  } catch (const Error& e) {
    throw Error(std::string("a file name cannot be listed in the manifest (") + e.what() + ")");
  }
  // Signs the very string that is written below, because the check verifies the manifest file byte
  // for byte.
  const std::string signature = FormatSignatureFile({key.id(), key.Sign(text)});

  SignResult result{(folder / kManifestFile).string(), (folder / kSignatureFile).string(),
                    manifest.entries.size(), key.Fingerprint()};
  // Each file is replaced atomically, but the pair is not: if the second write fails, a changed
  // manifest stands beside the old signature and the folder is refused until it is signed again.
  if (std::error_code ec = AtomicReplace(result.manifest_path, text); ec)
    throw Error("Couldn't write " + result.manifest_path + ": " + ec.message());
  if (std::error_code ec = AtomicReplace(result.signature_path, signature); ec)
    throw Error("Couldn't write " + result.signature_path + ": " + ec.message());
  return result;
}

}  // namespace zelfw
