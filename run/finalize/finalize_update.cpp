/*
 * Runs the route backups in the user's folder through the converter and reports progress.
 * FinalizeUpdate has ListFiles collect the matching paths, then hands each regular file to
 * ConvertRouteFile with one shared GpxDocument, keeping the file writable for that call. Having
 * nothing to convert counts as success; only an exception yields false.
 */
#include "run/finalize/finalize_update.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "platform/io/regular_file.h"
#include "platform/output/output.h"

namespace zelfw {
namespace {

std::string WithSeparator(std::string folder) {
  // the stored value may come from a Windows installation, with a backslash
  if (!folder.empty() && folder.back() == '\\') folder.pop_back();
  // An empty folder would come out as "/", the root, so both callers test for empty first.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, CloseDir>;

// Lets a read-only backup file be rewritten, and puts its mode back after.
class WritableForConversion {
 public:
  explicit WritableForConversion(const std::string& path) : path_(path) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return;
    mode_ = st.st_mode & 07777;
    // Stays false when stat fails, so the destructor never applies a mode that was not read.
    known_ = true;
    ::chmod(path_.c_str(), mode_ | S_IWUSR);
  }
  ~WritableForConversion() {
    if (known_) ::chmod(path_.c_str(), mode_);
  }
  WritableForConversion(const WritableForConversion&) = delete;
  WritableForConversion& operator=(const WritableForConversion&) = delete;

 private:
  std::string path_;
  mode_t mode_ = 0;
  bool known_ = false;
};

}  // namespace

bool ListFiles(const std::string& folder, const std::string& pattern,
               std::vector<std::string>& list) {
  list.clear();
  if (folder.empty() || pattern.empty()) return false;
  const std::string base = WithSeparator(folder);
  Dir dir(::opendir(base.c_str()));
  if (!dir) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
    // Set before directories are dropped: a lone folder "x.bck" gives true with an empty list, and
    // the caller's loop, with its division by n, is then not entered.
    found = true;
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string path = base + name;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    list.push_back(std::move(path));
  }
  return found;
}

bool FinalizeUpdate() {
  try {
    std::string folder = ReadMyGpsFolder();
    if (folder.empty()) return true;
    std::vector<std::string> files;
    if (!ListFiles(WithSeparator(folder) + "Backups/", "*.bck", files)) return true;
    std::unique_ptr<GpxDocument> doc = CreateGpxDocument();
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
      if (!IsRegularFile(files[i])) {
        // a FIFO or device named like a route file would block or never end
        LogText(text_id::kRouteFileNotRegular, files[i]);
      } else {
        // Lives to the end of this block, so the mode is restored even if the conversion throws.
        WritableForConversion writable(files[i]);
        // a file that fails is passed over
        ConvertRouteFile(doc.get(), files[i].c_str());
      }
      // Skipped files count too: three files report 33, 66, 100.
      ReportProgress(static_cast<uint32_t>((i + 1) * 100 / n), 0);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace zelfw
