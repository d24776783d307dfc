/*
 * Finds the texts of a PE module's string tables directly in the file's bytes. FromBytes walks the
 * headers in file order and keeps the section table and the span of the resource data; Load feeds
 * it from disk. Each lookup then turns the string id into a block, descends the resource directory
 * by type, block and language, maps the block's address to a file offset and steps through its
 * counted strings. Two kinds of position are in play: directory offsets count from the start of
 * the resource data, while a block's address is an RVA that needs the section list.
 */
#include "platform/formats/pe/pe_string_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/base/le_bytes.h"
#include "platform/text/text.h"

namespace zelfw {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint64_t kDosNewHeaderField = 0x3C;  // e_lfanew
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint64_t kFileHeaderSize = 20;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint64_t kDataDirectorySize = 8;
constexpr uint16_t kStringTableType = 6;  // RT_STRING
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
constexpr uint64_t kDirectoryHeaderSize = 16;
constexpr uint64_t kDirectoryEntrySize = 8;
constexpr uint32_t kEntriesPerBlock = 16;

// Little-endian reads that fail instead of leaving the bytes.
std::optional<uint16_t> ReadU16(std::string_view bytes, uint64_t offset) {
  // Tested by subtraction, because offset + 2 could wrap around for an offset near the top of the
  // 64-bit range.
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return LoadLe16(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

std::optional<uint32_t> ReadU32(std::string_view bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  return LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data() + offset));
}

// Offset of the data directories in the optional header, by its magic.
std::optional<uint64_t> DataDirectoryOffset(uint16_t magic) {
  if (magic == kPe32Magic) return 96;
  if (magic == kPe32PlusMagic) return 112;
  return std::nullopt;
}

}  // namespace

PeStringTable::PeStringTable(std::string image, std::vector<Section> sections,
                             std::optional<Span> resources)
    : image_(std::move(image)), sections_(std::move(sections)), resources_(resources) {}

std::optional<PeStringTable> PeStringTable::FromBytes(std::string bytes) {
  const std::string_view b = bytes;
  // An empty optional never equals a value, so bytes too short to be read fail these signature
  // tests as well.
  if (ReadU16(b, 0) != kDosMagic) return std::nullopt;
  const auto pe = ReadU32(b, kDosNewHeaderField);
  if (!pe || ReadU32(b, *pe) != kPeSignature) return std::nullopt;
  const uint64_t file_header = uint64_t{*pe} + 4;
  const auto section_count = ReadU16(b, file_header + 2);
  const auto optional_size = ReadU16(b, file_header + 16);
  if (!section_count || !optional_size) return std::nullopt;
  const uint64_t optional_header = file_header + kFileHeaderSize;
  // substr throws when its start lies past the end, so the start is capped; a header running off
  // the end then comes out shorter than declared and is refused.
  const std::string_view optional_bytes = b.substr(
      std::min<uint64_t>(optional_header, b.size()), *optional_size);
  if (optional_bytes.size() != *optional_size) return std::nullopt;
  const auto magic = ReadU16(optional_bytes, 0);
  const auto directories = magic ? DataDirectoryOffset(*magic) : std::nullopt;
  if (!directories) return std::nullopt;

  const uint64_t table = optional_header + *optional_size;
  // With the whole table inside the bytes, the reads dereferenced in the loop below cannot fail.
  if (table + *section_count * kSectionHeaderSize > b.size()) return std::nullopt;
  std::vector<Section> sections;
  sections.reserve(*section_count);
  for (uint64_t i = 0; i < *section_count; ++i) {
    const uint64_t header = table + i * kSectionHeaderSize;
    Section s{*ReadU32(b, header + 12), *ReadU32(b, header + 20), *ReadU32(b, header + 16)};
    // A section at 0x600 that declares 0x400 bytes in a file of 0x800 is cut to 0x200. Spans made
    // from sections rely on this cut to stay inside the image.
    s.raw_size = s.raw_offset >= b.size()
                     ? 0
                     : static_cast<uint32_t>(std::min<uint64_t>(s.raw_size, b.size() - s.raw_offset));
    sections.push_back(s);
  }

  PeStringTable table_reader(std::move(bytes), std::move(sections), std::nullopt);
  // A module without a resource directory loads but holds no texts.
  const auto directory_count = ReadU32(optional_bytes, *directories - 4);
  const uint64_t entry = *directories + kResourceDirectoryIndex * kDataDirectorySize;
  const auto rva = ReadU32(optional_bytes, entry);
  const auto size = ReadU32(optional_bytes, entry + 4);
  if (directory_count && *directory_count > kResourceDirectoryIndex && rva && size && *size) {
    for (const Section& s : table_reader.sections_) {
      // Compared as a difference, since virtual_address + raw_size could wrap in 32 bits. Only the
      // start must lie in the section; a longer directory is cut to the section's end.
      if (*rva < s.virtual_address || *rva - s.virtual_address >= s.raw_size) continue;
      const uint64_t start = *rva - s.virtual_address;
      table_reader.resources_ =
          Span{s.raw_offset + start, std::min<uint64_t>(*size, s.raw_size - start)};
      break;
    }
  }
  return table_reader;
}

std::optional<PeStringTable> PeStringTable::Load(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (!in || static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;
  return FromBytes(std::move(bytes));
}

std::optional<PeStringTable::Span> PeStringTable::MapRva(uint64_t rva, uint64_t size) const {
  for (const Section& s : sections_) {
    // A section with no bytes in the file maps nothing, not even an empty span.
    if (s.raw_size == 0 || rva < s.virtual_address) continue;
    const uint64_t start = rva - s.virtual_address;
    // Unlike the resource directory in FromBytes, a span that runs past the section is not cut but
    // passed over.
    if (start > s.raw_size || size > s.raw_size - start) continue;
    return Span{s.raw_offset + start, size};
  }
  return std::nullopt;
}

// The data field of the entry named by id in the resource directory at
// directory (relative to the resource data), or of its first entry.
std::optional<uint32_t> PeStringTable::FindDirectoryEntry(uint64_t directory,
                                                          std::optional<uint16_t> id) const {
  const std::string_view res = std::string_view(image_).substr(resources_->offset, resources_->size);
  const auto named = ReadU16(res, directory + 12);
  const auto numbered = ReadU16(res, directory + 14);
  if (!named || !numbered) return std::nullopt;
  const uint64_t entries = directory + kDirectoryHeaderSize;
  if (!id) {
    if (*named + *numbered == 0) return std::nullopt;
    // The data field is the second half of the entry. Named entries come first, so a named one is
    // taken if there is any.
    return ReadU32(res, entries + 4);
  }
  // Numbered entries follow the named ones.
  for (uint64_t i = *named; i < uint64_t{*named} + *numbered; ++i) {
    const auto name = ReadU32(res, entries + i * kDirectoryEntrySize);
    if (!name) return std::nullopt;
    if (*name == *id) return ReadU32(res, entries + i * kDirectoryEntrySize + 4);
  }
  return std::nullopt;
}

// The high bit must be set in the data field of the first two levels and clear in the third, whose
// offset leads to the block's RVA and size. The number of steps is fixed, so a directory pointing
// back at an earlier one cannot cause a loop.
std::optional<PeStringTable::Span> PeStringTable::FindStringBlock(uint16_t block_id) const {
  if (!resources_) return std::nullopt;
  const auto type = FindDirectoryEntry(0, kStringTableType);
  if (!type || !(*type & kSubdirectoryFlag)) return std::nullopt;
  const auto name = FindDirectoryEntry(*type & ~kSubdirectoryFlag, block_id);
  if (!name || !(*name & kSubdirectoryFlag)) return std::nullopt;
  const auto language = FindDirectoryEntry(*name & ~kSubdirectoryFlag, std::nullopt);
  if (!language || (*language & kSubdirectoryFlag)) return std::nullopt;
  const std::string_view res = std::string_view(image_).substr(resources_->offset, resources_->size);
  const auto rva = ReadU32(res, *language);
  const auto size = ReadU32(res, uint64_t{*language} + 4);
  if (!rva || !size) return std::nullopt;
  return MapRva(*rva, *size);
}

std::u16string PeStringTable::FindUtf16(uint32_t id) const {
  // String ids are 16-bit; the block of a larger one cannot exist.
  if (id > 0xFFFF) return {};
  // Id 35 gives block 35 / 16 + 1 = 3 and entry 35 % 16 = 3; the largest id, 0xFFFF, gives block
  // 4096, so the cast loses nothing.
  const auto span = FindStringBlock(static_cast<uint16_t>(id / kEntriesPerBlock + 1));
  if (!span) return {};
  const std::string_view block = std::string_view(image_).substr(span->offset, span->size);
  uint64_t offset = 0;
  // A block has no index: each string is a 16-bit count followed by that many UTF-16 units, so
  // entry 3 is reached by stepping over entries 0 to 2. A count of 0 takes just its two bytes.
  for (uint32_t i = 0; i < id % kEntriesPerBlock; ++i) {
    const auto count = ReadU16(block, offset);
    if (!count) return {};
    offset += 2 + uint64_t{*count} * 2;
  }
  const auto count = ReadU16(block, offset);
  // The count was just read at offset, so offset + 2 is at most block.size() and the subtraction
  // cannot wrap.
  if (!count || *count == 0 || block.size() - (offset + 2) < uint64_t{*count} * 2) return {};
  std::u16string text(*count, u'\0');
  for (uint64_t i = 0; i < *count; ++i) text[i] = static_cast<char16_t>(*ReadU16(block, offset + 2 + i * 2));
  return text;
}

std::string PeStringTable::Find(uint32_t id) const { return Utf16ToUtf8(FindUtf16(id)); }

}  // namespace zelfw
