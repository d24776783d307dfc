#pragma once
// The manifest of a signed package, "zelFWUpd.manifest" beside zelFWUpd.xml:
// every file the package uses, with its size and SHA-256. Its text, in
// UTF-8 with line feeds (docs/signed-packages.md):
//
//   zelfwupd-manifest 1
//   <64 hex digits of SHA-256> <size in bytes> <name>
//   ...
//
// A name is the file's path relative to the package's folder with '/'
// between folders, or an absolute PC path for a payload the XML takes from
// outside the folder. Lines are sorted by name, each name once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/signing/sha256.h"

namespace zelfw {

inline constexpr const char* kManifestFile = "zelFWUpd.manifest";
inline constexpr const char* kSignatureFile = "zelFWUpd.manifest.sig";

// Bounds of what a manifest may hold; beyond them it is damaged.
inline constexpr size_t kManifestMaxBytes = 16u << 20;
inline constexpr size_t kManifestMaxNameBytes = 4096;

struct ManifestEntry {
  std::string name;
  uint64_t size = 0;
  Sha256Digest sha256{};
};

struct Manifest {
  std::vector<ManifestEntry> entries;  // sorted by name

  const ManifestEntry* Find(std::string_view name) const;
};

// Reads a manifest's text. Throws zelfw::Error with a short English text
// that names the line when the text is not a manifest: a missing or unknown
// first line, a line without hash, size and name, a hash that is not 64 hex
// digits, a size that is not a plain decimal number, an empty name, a name
// with a control character, ".." or an empty part, a name given twice, or
// more than kManifestMaxBytes.
Manifest ParseManifest(std::string_view text);

// The text of a manifest; entries are written sorted by name.
std::string FormatManifest(const Manifest& manifest);

}  // namespace zelfw
