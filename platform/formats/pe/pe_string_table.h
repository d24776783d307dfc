#pragma once
// The string tables of a resource-only PE module (a language library), read
// without a Windows loader. Every offset and length taken from the file is
// checked against it, so a damaged library is refused as not loadable or
// yields empty texts; it never makes the reader step outside the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelfw {

class PeStringTable {
 public:
  // Larger files are not language libraries; refusing them keeps a wrong
  // path from reading a whole disk image into memory.
  static constexpr uint64_t kMaxFileBytes = 16 * 1024 * 1024;

  // nullopt when the bytes are not a PE module: no DOS header, no PE
  // signature, or headers or section table beyond the end of the bytes.
  static std::optional<PeStringTable> FromBytes(std::string bytes);
  // Reads the file; nullopt when it is missing, not a regular file, larger
  // than kMaxFileBytes or not a PE module.
  static std::optional<PeStringTable> Load(const std::string& path);

  // The text of string id as UTF-8: block id / 16 + 1 of the string-table
  // resources (first language), entry id % 16. "" when the module holds no
  // such entry, the entry is empty, or the resource data is damaged.
  std::string Find(uint32_t id) const;
  // The same text as the UTF-16 code units of the entry.
  std::u16string FindUtf16(uint32_t id) const;

 private:
  struct Section {
    uint32_t virtual_address;
    uint32_t raw_offset;
    uint32_t raw_size;  // clipped to the end of the file
  };
  struct Span {
    uint64_t offset;
    uint64_t size;
  };

  PeStringTable(std::string image, std::vector<Section> sections, std::optional<Span> resources);

  std::optional<Span> MapRva(uint64_t rva, uint64_t size) const;
  std::optional<uint32_t> FindDirectoryEntry(uint64_t directory, std::optional<uint16_t> id) const;
  std::optional<Span> FindStringBlock(uint16_t block_id) const;

  std::string image_;
  std::vector<Section> sections_;
  std::optional<Span> resources_;  // the resource directory's bytes in image_
};

}  // namespace zelfw
