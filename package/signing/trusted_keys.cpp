/*
 * Finds the key folders and loads their files into one TrustedKeys list. Folders are read in the
 * order of TrustedKeyFolders and files within each by sorted path, and Find returns the first key
 * with a matching id, so an earlier folder wins when a key is there twice.
 */
#include "package/signing/trusted_keys.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/error.h"

namespace zelfw {
namespace {

std::filesystem::path UnderSystemRoot(const char* folder) {
  const char* root = std::getenv("ZELFW_SYSTEM_ROOT");
  if (!root || !*root) return folder;
  // relative_path drops the leading '/', as joining an absolute path would discard root: /tmp/r
  // with /etc/zelfwupd gives /tmp/r/etc/zelfwupd.
  return std::filesystem::path(root) / std::filesystem::path(folder).relative_path();
}

std::filesystem::path UserConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "zelfwupd";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".config" / "zelfwupd";
}

void LoadFolder(const std::filesystem::path& folder, TrustedKeys& out) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // A missing folder sets ec, so the loop does not run and no exception is thrown.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    try {
      out.keys.push_back({file.filename().string(), file, Ed25519Key::LoadPublicPem(file.string())});
    } catch (const Error& e) {
      // One bad file is recorded with its reason and the rest still load.
      out.unusable.push_back({file, e.what()});
    }
  }
}

}  // namespace

std::filesystem::path SystemDataFolder() { return UnderSystemRoot("/usr/share/zelfwupd"); }
std::filesystem::path SystemConfigFolder() { return UnderSystemRoot("/etc/zelfwupd"); }

std::vector<std::filesystem::path> TrustedKeyFolders() {
  return {SystemDataFolder() / "keys", SystemConfigFolder() / "keys", UserConfigFolder() / "keys"};
}

const TrustedKey* TrustedKeys::Find(const KeyId& id) const {
  for (const TrustedKey& k : keys)
    if (k.key.id() == id) return &k;
  return nullptr;
}

TrustedKeys LoadTrustedKeys() {
  TrustedKeys out;
  for (const std::filesystem::path& folder : TrustedKeyFolders()) LoadFolder(folder, out);
  return out;
}

}  // namespace zelfw
