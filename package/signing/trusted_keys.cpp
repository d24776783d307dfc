#include "package/signing/trusted_keys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/base/error.h"
#include "platform/io/file_io.h"
#include "platform/io/own_files.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;

fs::path UnderSystemRoot(const char* folder) {
#ifdef ZELFW_TEST_HOOKS
  // tests and benchmarks bring their own system folders; a program built
  // for installing has no such hook, so the environment cannot choose them
  const char* root = std::getenv("ZELFW_SYSTEM_ROOT");
  if (root && *root) return fs::path(root) / fs::path(folder).relative_path();
#endif
  return folder;
}

fs::path UserConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return fs::path(xdg) / "zelfwupd";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".config" / "zelfwupd";
}

// Why what this status describes may hold something that neither root nor
// the user put there: the text id of the reason, or 0 when it cannot.
// Folders with the sticky bit (such as /tmp) keep others from replacing
// what is in them, so their write bits are no reason.
uint32_t Distrust(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return text_id::kKeyOtherOwner;
  const bool sticky_folder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) return text_id::kKeyOpenToOthers;
  return 0;
}

// The same for a key folder: the folder and every folder above it, links
// resolved, since whoever may change any of them may put a key in.
uint32_t FolderDistrust(const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return 0;  // no folder, no keys
  for (fs::path p = real;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return text_id::kKeyOpenToOthers;
    if (const uint32_t why = Distrust(st)) return why;
    if (p == p.parent_path()) return 0;
  }
}

// The key file's text, read up to kKeyFileMaxBytes from a regular file of
// the folder (never a link, a pipe or a device); throws Error or returns
// the text id of a reason not to trust it.
std::string ReadKeyFile(const fs::path& file, uint32_t* distrust) {
  UniqueFd fd = OpenRegularForRead(file);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0)
    throw Error(FormatText("%s is not a regular file that can be read", file.string()));
  if ((*distrust = Distrust(st)) != 0) return {};
  if (static_cast<uint64_t>(st.st_size) > kKeyFileMaxBytes)
    throw Error(FormatText("%s is larger than a key file can be (%u bytes)", file.string(),
                           static_cast<uint32_t>(kKeyFileMaxBytes)));
  std::string text(kKeyFileMaxBytes + 1, '\0');
  size_t got = 0;
  if (!ReadAll(fd.get(), text.data(), text.size(), &got))
    throw Error(FormatText("Couldn't read the key file %s", file.string()));
  // grown since it was measured: still no more than a key file holds
  if (got > kKeyFileMaxBytes)
    throw Error(FormatText("%s is larger than a key file can be (%u bytes)", file.string(),
                           static_cast<uint32_t>(kKeyFileMaxBytes)));
  text.resize(got);
  return text;
}

void LoadFolder(const fs::path& folder, TrustedKeys& out) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  if (files.empty()) return;
  // a folder others may change trusts none of its keys; each is listed with the reason
  const uint32_t folder_distrust = FolderDistrust(folder);
  for (const fs::path& file : files) {
    try {
      uint32_t distrust = folder_distrust;
      std::string pem;
      if (distrust == 0) pem = ReadKeyFile(file, &distrust);
      if (distrust != 0) {
        out.unusable.push_back({file, LoadLanguageString(distrust)});
        continue;
      }
      out.keys.push_back({file.filename().string(), file, Ed25519Key::PublicFromPem(pem, file.string())});
    } catch (const Error& e) {
      out.unusable.push_back({file, e.what()});
    }
  }
}

}  // namespace

fs::path SystemDataFolder() { return UnderSystemRoot("/usr/share/zelfwupd"); }
fs::path SystemConfigFolder() { return UnderSystemRoot("/etc/zelfwupd"); }

std::vector<fs::path> TrustedKeyFolders() {
  return {SystemDataFolder() / "keys", SystemConfigFolder() / "keys", UserConfigFolder() / "keys"};
}

const TrustedKey* TrustedKeys::Find(const KeyId& id) const {
  for (const TrustedKey& k : keys)
    if (k.key.id() == id) return &k;
  return nullptr;
}

TrustedKeys LoadTrustedKeys() {
  TrustedKeys out;
  for (const fs::path& folder : TrustedKeyFolders()) LoadFolder(folder, out);
  return out;
}

}  // namespace zelfw
