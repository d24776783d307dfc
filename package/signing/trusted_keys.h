#pragma once
// The public keys a package may be signed with: PEM files in
//   /usr/share/zelfwupd/keys/   (installed with the program)
//   /etc/zelfwupd/keys/         (added by the administrator)
//   $XDG_CONFIG_HOME/zelfwupd/keys/ (~/.config/zelfwupd/keys/, the user's own)
// each key named by its file name. A key is trusted only where nobody but
// root and the user can change it: a key file, or a folder on its path,
// owned by another user or writable by group or others (a sticky folder such
// as /tmp aside) is listed as unusable with the reason, never trusted. Key
// files are read only when regular files (never through a link, nor from a
// pipe), and up to kKeyFileMaxBytes.
//
// In builds with test hooks (ZELFW_TEST_HOOKS: test and benchmark builds,
// never Release or the package's build) ZELFW_SYSTEM_ROOT, when set, is put
// in front of the two system folders (and of /etc/zelfwupd/zelfwupd.conf),
// so that tests bring their own.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "package/signing/ed25519_key.h"

namespace zelfw {

// A PEM public key is a few hundred bytes; a larger file is no key.
inline constexpr size_t kKeyFileMaxBytes = 64 * 1024;

// /usr/share/zelfwupd and /etc/zelfwupd (below $ZELFW_SYSTEM_ROOT in a build
// with test hooks).
std::filesystem::path SystemDataFolder();
std::filesystem::path SystemConfigFolder();

// The three key folders, in the order above.
std::vector<std::filesystem::path> TrustedKeyFolders();

struct TrustedKey {
  std::string name;  // the file name
  std::filesystem::path path;
  Ed25519Key key;
};

// A file of a key folder that holds no usable key: listed, never trusted.
struct UnusableKeyFile {
  std::filesystem::path path;
  std::string why;
};

struct TrustedKeys {
  std::vector<TrustedKey> keys;  // folder by folder, names sorted
  std::vector<UnusableKeyFile> unusable;

  // The first key with that id, or nullptr.
  const TrustedKey* Find(const KeyId& id) const;
};

// Reads every regular file in the key folders; a missing folder has none.
TrustedKeys LoadTrustedKeys();

}  // namespace zelfw
