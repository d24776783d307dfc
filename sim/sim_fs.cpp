/*
 * Carries out the unit's file operations on a folder of the PC and answers with Win32 error codes.
 * Operations on paths resolve the unit path to a host path, then check existence, attributes and
 * open handles before they touch the disk; operations on handles look them up in the table that
 * Open fills. Used bytes per volume are kept in memory and adjusted by writes, truncations,
 * deletions and moves between volumes. They start at zero, so RecountUsage has to run before free
 * space means anything for a folder that already holds files.
 */
#include "sim/sim_fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/io/file_io.h"
#include "sim/sim_errors.h"

namespace zelfw::sim {
namespace {

constexpr uint32_t kFileShareWrite = 2;
// The highest creation value; the range check in Open relies on that.
constexpr uint32_t kTruncateExisting = 5;
constexpr uint32_t kErrorNotSameDevice = 17;

// Unlisted values fall to the general failure, so a failed system call is not reported as 0, which
// would mean success.
uint32_t ErrnoToWin32(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EISDIR: case EROFS: return kErrorAccessDenied;
    case ENOSPC: case EDQUOT: return kErrorDiskFull;
    case EEXIST: case ENOTEMPTY: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorGenFailure;
  }
}

// Missing files, folders and symbolic links count as 0: lstat looks at the link itself, not at its
// target.
uint64_t SizeOf(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

uint64_t TreeSize(const std::filesystem::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    total += SizeOf(it->path());
  return total;
}

// An empty dir is the root and holds everything. The character after the prefix must be a slash,
// so "a/b/c" is below "a/b" but "a/bc" is not.
bool IsBelow(const std::string& rel, const std::string& dir) {
  return dir.empty() || rel == dir ||
         (rel.size() > dir.size() && rel.compare(0, dir.size(), dir) == 0 && rel[dir.size()] == '/');
}

}  // namespace

SimFileSystem::SimFileSystem(const std::filesystem::path& folder, const SimFsOptions& options)
    : paths_(folder / "fs"), attributes_(folder / "attributes.txt"), options_(options) {}

uint64_t SimFileSystem::VolumeSize(Volume v) const {
  return v == Volume::Hdd ? options_.hdd_size : options_.root_size;
}

// The pointer stays valid while other handles open and close, because map nodes do not move; it
// dies when h itself is closed.
SimFileSystem::OpenFile* SimFileSystem::Find(Handle h) {
  auto it = files_.find(h);
  return it == files_.end() ? nullptr : &it->second;
}

// Sharing is checked both ways: the existing handles must share what the new one wants, and the
// new one must share what they already have. If a file is open for writing, a reader that shares
// only reading is refused, even when the writer shares reading.
bool SimFileSystem::SharingAllows(const std::string& rel, uint32_t access, uint32_t share) const {
  for (const auto& [h, f] : files_) {
    if (f.rel != rel) continue;
    if ((access & kGenericRead) && !(f.share & kFileShareRead)) return false;
    if ((access & kGenericWrite) && !(f.share & kFileShareWrite)) return false;
    if ((f.access & kGenericRead) && !(share & kFileShareRead)) return false;
    if ((f.access & kGenericWrite) && !(share & kFileShareWrite)) return false;
  }
  return true;
}

bool SimFileSystem::IsOpenBelow(const std::string& rel) const {
  for (const auto& [h, f] : files_)
    if (IsBelow(f.rel, rel)) return true;
  return false;
}

// Every handle on the file learns its new length (several may share it).
void SimFileSystem::SetSize(const std::string& rel, uint64_t size) {
  for (auto& [h, f] : files_)
    if (f.rel == rel) f.size = size;
}

uint32_t SimFileSystem::Open(std::string_view path, uint32_t access, uint32_t share, uint32_t creation,
                             Handle* handle, bool* existed) {
  UnitPath p = paths_.Resolve(path);
  if (p.error) return p.error;
  if (creation < kCreateNew || creation > kTruncateExisting) return kErrorInvalidParameter;
  // Folders and the volume root cannot be opened as files.
  if (p.is_dir || p.rel.empty()) return kErrorAccessDenied;
  const bool write = (access & kGenericWrite) != 0;
  *existed = p.exists;
  if (p.exists && creation == kCreateNew) return kErrorFileExists;
  if (!p.exists && (creation == kOpenExisting || creation == kTruncateExisting)) return kErrorFileNotFound;
  if (creation == kTruncateExisting && !write) return kErrorInvalidParameter;
  const bool truncate = p.exists && (creation == kCreateAlways || creation == kTruncateExisting);
  if (p.exists) {
    if ((attributes_.Get(p.rel) & kFileAttributeReadOnly) && (write || truncate)) return kErrorAccessDenied;
    if (!SharingAllows(p.rel, access, share)) return kErrorSharingViolation;
  }

  // O_EXCL makes the open fail if a file has appeared since the path was resolved, and O_NOFOLLOW
  // refuses a symbolic link as the last part. A write-only handle gets O_RDWR too; Read checks the
  // access bits itself.
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | (p.exists ? 0 : O_CREAT | O_EXCL);
  // Taken before the truncation, which would leave nothing to subtract from the used bytes.
  uint64_t old_size = truncate ? SizeOf(p.host) : 0;
  UniqueFd fd(::open(p.host.c_str(), flags, 0644));
  if (!fd) return ErrnoToWin32(errno);
  if (!p.exists) paths_.Added(p.host);
  OpenFile file;
  if (truncate) {
    if (::ftruncate(fd.get(), 0) != 0) return ErrnoToWin32(errno);
    // The min keeps the unsigned figure from wrapping when the file outgrew the last count: 100
    // used less a file of 300 gives 0.
    Used(p.volume) -= std::min(old_size, Used(p.volume));
    SetSize(p.rel, 0);  // other handles on the file see it emptied
  } else if (p.exists) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoToWin32(errno);
    file.size = static_cast<uint64_t>(st.st_size);
  }
  file.fd = std::move(fd);
  file.in_root_folder = p.rel.find('/') == std::string::npos;
  file.rel = std::move(p.rel);
  file.volume = p.volume;
  file.access = access;
  file.share = share;
  *handle = next_handle_;
  // Handles run 0x100, 0x104, 0x108 and so on. A closed one is not reissued short of wraparound,
  // so a stale handle fails in Find instead of reaching a newer file.
  next_handle_ += 4;
  files_.emplace(*handle, std::move(file));
  return 0;
}

uint32_t SimFileSystem::Read(Handle h, void* buffer, uint32_t count, uint32_t* done) {
  OpenFile* f = Find(h);
  if (!f) return kErrorInvalidHandle;
  if (!(f->access & kGenericRead)) return kErrorAccessDenied;
  size_t got = 0;
  if (!ReadAllAt(f->fd.get(), buffer, count, f->position, &got)) return ErrnoToWin32(errno);
  // Each handle has its own position, which stays put when the read fails.
  f->position += got;
  *done = static_cast<uint32_t>(got);
  return 0;
}

uint32_t SimFileSystem::Write(Handle h, const void* buffer, uint32_t count, uint32_t* done) {
  OpenFile* f = Find(h);
  if (!f) return kErrorInvalidHandle;
  if (!(f->access & kGenericWrite)) return kErrorAccessDenied;
  const uint64_t end = f->position + count;
  // Only bytes past the current end need space. With size 100, position 80 and count 50 the end is
  // 130 and the growth 30; an overwrite inside the file grows nothing and works on a full volume.
  // If another handle has emptied the file, the same write grows it by 130, gap included.
  const uint64_t growth = end > f->size ? end - f->size : 0;
  // Refused as a whole before a byte is written, so a full volume leaves the file and the position
  // as they were.
  if (growth > FreeOf(f->volume)) return kErrorDiskFull;

  if (uint32_t error = WriteBytes(*f, static_cast<const uint8_t*>(buffer), count)) {
    // part of the write may have landed: the length is read back
    struct stat st;
    if (::fstat(f->fd.get(), &st) == 0) SetSize(f->rel, static_cast<uint64_t>(st.st_size));
    return error;
  }
  Used(f->volume) += growth;
  if (growth > 0) SetSize(f->rel, end);
  f->position = end;
  *done = count;
  return 0;
}

uint32_t SimFileSystem::WriteBytes(OpenFile& f, const uint8_t* bytes, uint32_t count) {
  uint64_t at = f.position;
  bool damage = false;
  // A file takes its ordinal at a non-empty write at offset 0. Writing there again takes another
  // ordinal, while empty writes and later chunks take none.
  if (at == 0 && count > 0) {
    const uint32_t nth = ++files_written_;
    damage = (options_.corrupt_upload && f.in_root_folder) ||
             std::find(options_.corrupt_writes.begin(), options_.corrupt_writes.end(), nth) !=
                 options_.corrupt_writes.end();
  }
  if (damage) {
    // the first byte is stored damaged, so the file's CRC no longer matches
    const uint8_t damaged = static_cast<uint8_t>(bytes[0] ^ 0xFF);
    if (!WriteAllAt(f.fd.get(), &damaged, 1, at)) return ErrnoToWin32(errno);
    // The rest follows undamaged from the second byte. Write still reports the full count, so the
    // caller sees an ordinary success.
    ++bytes, ++at, --count;
  }
  return WriteAllAt(f.fd.get(), bytes, count, at) ? 0u : ErrnoToWin32(errno);
}

// Erasing the entry destroys its UniqueFd, which closes the descriptor.
uint32_t SimFileSystem::Close(Handle h) { return files_.erase(h) != 0 ? 0u : uint32_t{kErrorInvalidHandle}; }

uint32_t SimFileSystem::Size(Handle h, uint64_t* size) {
  OpenFile* f = Find(h);
  if (!f) return kErrorInvalidHandle;
  struct stat st;
  // Asks the host file, not the cached size, so a length changed outside the unit shows as well.
  if (::fstat(f->fd.get(), &st) != 0) return ErrnoToWin32(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

uint32_t SimFileSystem::Attributes(std::string_view path, uint32_t* attributes) {
  UnitPath p = paths_.Resolve(path);
  if (p.error) return p.error;
  if (!p.exists) return kErrorFileNotFound;
  // The normal attribute stands alone, reported only for a file with nothing stored; a folder has
  // the directory bit added to whatever is stored.
  uint32_t stored = attributes_.Get(p.rel);
  if (p.is_dir)
    *attributes = kFileAttributeDirectory | stored;
  else
    *attributes = stored != 0 ? stored : kFileAttributeNormal;
  return 0;
}

uint32_t SimFileSystem::SetAttributes(std::string_view path, uint32_t attributes) {
  UnitPath p = paths_.Resolve(path);
  if (p.error) return p.error;
  if (!p.exists) return kErrorFileNotFound;
  // For the root the call succeeds but stores nothing.
  if (!p.rel.empty()) attributes_.Set(p.rel, attributes);
  return 0;
}

uint32_t SimFileSystem::Delete(std::string_view path) {
  UnitPath p = paths_.Resolve(path);
  if (p.error) return p.error;
  if (!p.exists) return kErrorFileNotFound;
  if (p.is_dir || (attributes_.Get(p.rel) & kFileAttributeReadOnly)) return kErrorAccessDenied;
  if (IsOpenBelow(p.rel)) return kErrorSharingViolation;
  uint64_t size = SizeOf(p.host);
  if (::unlink(p.host.c_str()) != 0) return ErrnoToWin32(errno);
  paths_.Removed(p.host);
  Used(p.volume) -= std::min(size, Used(p.volume));
  // Otherwise a later file of the same name would inherit these attributes, read-only included.
  attributes_.Remove(p.rel);
  return 0;
}

uint32_t SimFileSystem::Move(std::string_view from, std::string_view to) {
  UnitPath src = paths_.Resolve(from);
  if (src.error) return src.error;
  if (!src.exists) return kErrorFileNotFound;
  UnitPath dst = paths_.Resolve(to);
  if (dst.error) return dst.error;
  if (dst.exists) return kErrorAlreadyExists;
  // "\" and "\HDD" are volumes, not folders that can move
  if (src.rel.empty() || (src.is_dir && src.rel.find('/') == std::string::npos && src.volume == Volume::Hdd))
    return kErrorAccessDenied;
  // Open handles remember their file by its unit path, which a move would make stale.
  if (IsOpenBelow(src.rel)) return kErrorSharingViolation;
  // A folder cannot move into itself, as from "a" to "a/b".
  if (src.is_dir && IsBelow(dst.rel, src.rel)) return kErrorInvalidParameter;
  // Stays 0 for a move within one volume, so the two adjustments after the rename change nothing.
  uint64_t size = 0;
  if (src.volume != dst.volume) {
    if (src.is_dir) return kErrorNotSameDevice;
    size = SizeOf(src.host);
    if (size > FreeOf(dst.volume)) return kErrorDiskFull;
  }
  if (std::rename(src.host.c_str(), dst.host.c_str()) != 0) return ErrnoToWin32(errno);
  paths_.Removed(src.host);
  paths_.Added(dst.host);
  Used(src.volume) -= std::min(size, Used(src.volume));
  Used(dst.volume) += size;
  attributes_.Rename(src.rel, dst.rel);
  return 0;
}

uint32_t SimFileSystem::CreateDirectory(std::string_view path) {
  UnitPath p = paths_.Resolve(path);
  if (p.error) return p.error;
  // A new folder uses no space, in line with SizeOf, which counts folders as 0.
  if (p.exists) return kErrorAlreadyExists;
  if (::mkdir(p.host.c_str(), 0755) != 0) return ErrnoToWin32(errno);
  paths_.Added(p.host);
  return 0;
}

uint32_t SimFileSystem::FreeSpace(std::string_view volume, uint64_t* free, uint64_t* total) {
  UnitPath p = paths_.Resolve(volume);
  if (p.error) return p.error;
  // Any existing folder will do; the figures are those of the volume it lies on.
  if (!p.exists || !p.is_dir) return kErrorPathNotFound;
  *free = FreeOf(p.volume);
  *total = VolumeSize(p.volume);
  return 0;
}

// Handles from before now fail as invalid, and the numbering goes on from where it was.
void SimFileSystem::CloseAll() { files_.clear(); }

void SimFileSystem::RecountUsage() {
  used_ = {};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(paths_.root(), ec)) {
    const std::string name = entry.path().filename().string();
    // Only a real top-level folder named HDD, in any case, is the second volume; everything else
    // beside it belongs to the root volume.
    const bool hdd = entry.is_directory(ec) && !entry.is_symlink(ec) && FoldNameCase(name) == "hdd";
    if (entry.is_symlink(ec)) continue;
    Used(hdd ? Volume::Hdd : Volume::Root) += entry.is_directory(ec) ? TreeSize(entry.path()) : SizeOf(entry.path());
  }
}

std::optional<std::filesystem::path> SimFileSystem::HostFile(std::string_view path) const {
  UnitPath p = paths_.Resolve(path);
  if (p.error || !p.exists || p.is_dir) return std::nullopt;
  return p.host;
}

}  // namespace zelfw::sim
