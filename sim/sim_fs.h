#pragma once
// The unit's file system: open files, attributes, free space per volume.
// Every operation returns 0 or the Win32 error code the unit reports.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/api/remote_api.h"
#include "platform/io/unique_fd.h"
#include "sim/sim_attributes.h"
#include "sim/sim_paths.h"

namespace zelfw::sim {

struct SimFsOptions {
  uint64_t root_size = 0;  // volume "\" (fs/ without fs/HDD)
  uint64_t hdd_size = 0;   // volume "\HDD"
  bool corrupt_upload = false;
  // ordinals (from 1) of the files written, anywhere, whose first byte
  // arrives inverted; a file counts at its write at offset 0
  std::vector<uint32_t> corrupt_writes;
};

class SimFileSystem {
 public:
  // folder holds fs/ and attributes.txt.
  SimFileSystem(const std::filesystem::path& folder, const SimFsOptions& options);

  // *existed tells whether the file was there before (Win32 then reports 183
  // for open-always and create-always).
  uint32_t Open(std::string_view path, uint32_t access, uint32_t share, uint32_t creation,
                Handle* handle, bool* existed);
  uint32_t Read(Handle h, void* buffer, uint32_t count, uint32_t* done);
  uint32_t Write(Handle h, const void* buffer, uint32_t count, uint32_t* done);
  uint32_t Close(Handle h);
  uint32_t Size(Handle h, uint64_t* size);
  uint32_t Attributes(std::string_view path, uint32_t* attributes);
  uint32_t SetAttributes(std::string_view path, uint32_t attributes);
  uint32_t Delete(std::string_view path);
  uint32_t Move(std::string_view from, std::string_view to);
  uint32_t CreateDirectory(std::string_view path);
  uint32_t FreeSpace(std::string_view volume, uint64_t* free, uint64_t* total);

  // The link went down: every open file is closed.
  void CloseAll();
  // Counts the bytes used per volume again, walking the whole tree: when the
  // link comes up, for files changed behind the simulator's back. Between
  // two counts the writes, truncations, deletions and moves keep the figures.
  void RecountUsage();
  // The PC path of an existing file on the unit (for the handler functions).
  std::optional<std::filesystem::path> HostFile(std::string_view path) const;

 private:
  struct OpenFile {
    UniqueFd fd;
    std::string rel;
    Volume volume = Volume::Root;
    uint32_t access = 0;
    uint32_t share = 0;
    uint64_t position = 0;
    // The file's length as the unit's writes left it, so that a write need
    // not ask the PC's file system for it.
    uint64_t size = 0;
    bool in_root_folder = false;  // an upload to the object store
  };

  OpenFile* Find(Handle h);
  bool SharingAllows(const std::string& rel, uint32_t access, uint32_t share) const;
  bool IsOpenBelow(const std::string& rel) const;
  void SetSize(const std::string& rel, uint64_t size);
  uint32_t WriteBytes(OpenFile& f, const uint8_t* bytes, uint32_t count);
  uint64_t& Used(Volume v) { return used_[static_cast<size_t>(v)]; }
  uint64_t VolumeSize(Volume v) const;
  uint64_t FreeOf(Volume v) { return VolumeSize(v) > Used(v) ? VolumeSize(v) - Used(v) : 0; }

  SimPaths paths_;
  SimAttributes attributes_;
  SimFsOptions options_;
  std::map<Handle, OpenFile> files_;
  Handle next_handle_ = 0x100;
  std::array<uint64_t, 2> used_{};
  uint32_t files_written_ = 0;
};

}  // namespace zelfw::sim
