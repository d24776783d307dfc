#pragma once
// Builds small resource-only PE images with string tables, for fixtures
// that the resource compiler cannot make: empty entries, short blocks, a
// second language, PE32 headers.
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "platform/text/text.h"

namespace zelfw::testing {

struct PeImageOptions {
  bool pe32 = false;  // PE32 optional header instead of PE32+
  // When set, every block gets a second language entry (after the first)
  // holding these bytes for the same block id, if present.
  std::map<uint16_t, std::string> second_language;
};

inline void PutU16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void PutU32(std::string& b, size_t at, uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}

// One string-table block: 16 entries of a 16-bit count and UTF-16 units.
inline std::string EncodeStringBlock(const std::array<std::u16string, 16>& entries) {
  std::string block;
  for (const std::u16string& e : entries) {
    block.push_back(static_cast<char>(e.size() & 0xFF));
    block.push_back(static_cast<char>(e.size() >> 8));
    for (char16_t c : e) {
      block.push_back(static_cast<char>(c & 0xFF));
      block.push_back(static_cast<char>(c >> 8));
    }
  }
  return block;
}

// A PE image with one .rsrc section holding the given string-table blocks
// (block id -> raw block bytes).
inline std::string BuildPeImage(const std::map<uint16_t, std::string>& blocks,
                                const PeImageOptions& options = {}) {
  constexpr uint32_t kSectionRva = 0x1000;
  constexpr uint32_t kSectionFileOffset = 0x200;
  const uint32_t languages = options.second_language.empty() ? 1 : 2;
  const auto n = static_cast<uint32_t>(blocks.size());

  // Resource section: root, type directory, one language directory per
  // block, data entries, then the block bytes.
  std::string rsrc(16 + 8, '\0');
  PutU16(rsrc, 14, 1);
  PutU32(rsrc, 16, 6);
  PutU32(rsrc, 20, 0x80000000u | 24);
  const uint32_t type_dir = 24;
  const uint32_t lang_dirs = type_dir + 16 + 8 * n;
  const uint32_t lang_dir_size = 16 + 8 * languages;
  const uint32_t data_entries = lang_dirs + n * lang_dir_size;
  uint32_t data = data_entries + n * languages * 16;
  rsrc.resize(data, '\0');
  PutU16(rsrc, type_dir + 14, n);
  uint32_t i = 0;
  for (const auto& [id, bytes] : blocks) {
    PutU32(rsrc, type_dir + 16 + 8 * i, id);
    PutU32(rsrc, type_dir + 16 + 8 * i + 4, 0x80000000u | (lang_dirs + i * lang_dir_size));
    const uint32_t dir = lang_dirs + i * lang_dir_size;
    PutU16(rsrc, dir + 14, languages);
    for (uint32_t l = 0; l < languages; ++l) {
      const std::string* payload = &bytes;
      if (l == 1) {
        auto it = options.second_language.find(id);
        static const std::string kNone;
        payload = it == options.second_language.end() ? &kNone : &it->second;
      }
      const uint32_t entry = data_entries + (i * languages + l) * 16;
      PutU32(rsrc, dir + 16 + 8 * l, l == 0 ? 0x0409 : 0x0407);
      PutU32(rsrc, dir + 16 + 8 * l + 4, entry);
      PutU32(rsrc, entry, kSectionRva + data);
      PutU32(rsrc, entry + 4, static_cast<uint32_t>(payload->size()));
      rsrc += *payload;
      rsrc.resize((rsrc.size() + 3) & ~size_t{3}, '\0');
      data = static_cast<uint32_t>(rsrc.size());
    }
    ++i;
  }
  const auto rsrc_size = static_cast<uint32_t>(rsrc.size());
  const uint32_t raw_size = (rsrc_size + 0x1FF) & ~0x1FFu;

  std::string image(kSectionFileOffset, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  PutU32(image, 0x3C, 0x40);
  image.replace(0x40, 4, std::string("PE\0\0", 4));
  const uint32_t optional_size = options.pe32 ? 224 : 240;
  PutU16(image, 0x44, options.pe32 ? 0x14C : 0x8664);
  PutU16(image, 0x46, 1);
  PutU16(image, 0x54, optional_size);
  PutU16(image, 0x56, 0x2022);
  const uint32_t opt = 0x58;
  PutU16(image, opt, options.pe32 ? 0x10B : 0x20B);
  PutU32(image, opt + 32, 0x1000);
  PutU32(image, opt + 36, 0x200);
  PutU32(image, opt + 56, kSectionRva + ((rsrc_size + 0xFFF) & ~0xFFFu));
  PutU32(image, opt + 60, kSectionFileOffset);
  const uint32_t directories = opt + (options.pe32 ? 96 : 112);
  PutU32(image, directories - 4, 16);
  PutU32(image, directories + 16, kSectionRva);
  PutU32(image, directories + 20, rsrc_size);
  const uint32_t section = opt + optional_size;
  image.replace(section, 5, ".rsrc");
  PutU32(image, section + 8, rsrc_size);
  PutU32(image, section + 12, kSectionRva);
  PutU32(image, section + 16, raw_size);
  PutU32(image, section + 20, kSectionFileOffset);
  PutU32(image, section + 36, 0x40000040);
  rsrc.resize(raw_size, '\0');
  return image + rsrc;
}

// A language library holding texts by id; an empty text makes an entry of
// count 0, as the resource compiler would for a missing id in a used block.
inline std::string BuildLanguageLibrary(const std::map<uint32_t, std::string>& texts,
                                        const PeImageOptions& options = {}) {
  std::map<uint16_t, std::array<std::u16string, 16>> entries;
  for (const auto& [id, text] : texts) entries[static_cast<uint16_t>(id / 16 + 1)][id % 16] = Utf8ToUtf16(text);
  std::map<uint16_t, std::string> blocks;
  for (const auto& [block, e] : entries) blocks[block] = EncodeStringBlock(e);
  return BuildPeImage(blocks, options);
}

}  // namespace zelfw::testing
