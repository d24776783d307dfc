#include "platform/formats/ini/private_profile.h"

#include <string_view>

#include "platform/formats/ini/ini_edit.h"
#include "platform/formats/ini/ini_file.h"

namespace zelfw {
namespace {

constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A file split into its byte-order mark and its text; a UTF-16 file with an
// odd number of bytes keeps the last byte as `tail`.
struct FileText {
  enum class Encoding { kAnsi, kUtf8, kUtf16 } encoding = Encoding::kAnsi;
  std::string bom;
  std::string bytes;     // 8-bit and UTF-8 text
  std::u16string units;  // UTF-16 text
  std::string tail;
};

FileText Split(const std::string& file) {
  FileText t;
  if (file.starts_with(kUtf16Bom)) {
    t.encoding = FileText::Encoding::kUtf16;
    t.bom = kUtf16Bom;
    size_t body = file.size() - kUtf16Bom.size();
    for (size_t i = kUtf16Bom.size(); i + 1 < file.size(); i += 2)
      t.units += static_cast<char16_t>(static_cast<uint8_t>(file[i]) |
                                       (static_cast<uint8_t>(file[i + 1]) << 8));
    if (body % 2 != 0) t.tail = file.substr(file.size() - 1);
  } else if (file.starts_with(kUtf8Bom)) {
    t.encoding = FileText::Encoding::kUtf8;
    t.bom = kUtf8Bom;
    t.bytes = file.substr(kUtf8Bom.size());
  } else {
    t.bytes = file;
  }
  return t;
}

std::string Join(const FileText& t) {
  std::string out = t.bom;
  if (t.encoding == FileText::Encoding::kUtf16) {
    for (char16_t u : t.units) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
  } else {
    out += t.bytes;
  }
  return out + t.tail;
}

bool Apply(FileText& t, const ini::Edit& edit) {
  switch (t.encoding) {
    case FileText::Encoding::kUtf16:
      return ini::ApplyEdit<ini::Utf16Codec>(t.units, edit);
    case FileText::Encoding::kUtf8:
      return ini::ApplyEdit<ini::Utf8Codec>(t.bytes, edit);
    case FileText::Encoding::kAnsi:
      break;
  }
  return ini::ApplyEdit<ini::AnsiCodec>(t.bytes, edit);
}

std::optional<std::string> Lookup(const FileText& t, const std::string& section,
                                  const std::string& key) {
  switch (t.encoding) {
    case FileText::Encoding::kUtf16:
      return ini::LookupValue<ini::Utf16Codec>(t.units, section, key);
    case FileText::Encoding::kUtf8:
      return ini::LookupValue<ini::Utf8Codec>(t.bytes, section, key);
    case FileText::Encoding::kAnsi:
      break;
  }
  return ini::LookupValue<ini::AnsiCodec>(t.bytes, section, key);
}

using Entries = std::optional<std::vector<std::pair<std::string, std::string>>>;

Entries LookupSection(const FileText& t, const std::string& section) {
  switch (t.encoding) {
    case FileText::Encoding::kUtf16:
      return ini::LookupSection<ini::Utf16Codec>(t.units, section);
    case FileText::Encoding::kUtf8:
      return ini::LookupSection<ini::Utf8Codec>(t.bytes, section);
    case FileText::Encoding::kAnsi:
      break;
  }
  return ini::LookupSection<ini::AnsiCodec>(t.bytes, section);
}

// Text that would not read back as written: a line break would start a new
// line of the caller's making, ']' would end the header early, '=' would
// split the key, and a leading ';' or '[' would make a comment or a header.
const char* Unstorable(const ini::Edit& edit) {
  auto breaks = [](const std::optional<std::string>& s) {
    return s && s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  };
  if (breaks(edit.section) || breaks(edit.key) || breaks(edit.value))
    return "line break or NUL in INI text";
  if (edit.section.find(']') != std::string::npos) return "']' in INI section name";
  if (edit.key) {
    if (edit.key->find('=') != std::string::npos) return "'=' in INI key name";
    size_t first = edit.key->find_first_not_of(" \t");
    if (first != std::string::npos && ((*edit.key)[first] == ';' || (*edit.key)[first] == '['))
      return "INI key name starts with ';' or '['";
  }
  return nullptr;
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool WritePrivateProfileStringW(const std::string& section, const std::optional<std::string>& key,
                                const std::optional<std::string>& value,
                                const std::filesystem::path& file, std::string* error) {
  ini::Edit edit{section, key, key ? value : std::nullopt};
  if (const char* why = Unstorable(edit)) return Fail(error, why);
  std::string bytes, text;
  ini::ReadResult read = ini::ReadWholeFile(file, bytes, text);
  if (read == ini::ReadResult::kFailed) return Fail(error, text);
  FileText t = Split(bytes);
  bool changed = Apply(t, edit);
  // deleting from a missing file leaves no file behind
  if (!changed) return true;
  if (!ini::ReplaceFile(file, Join(t), text)) return Fail(error, text);
  return true;
}

std::optional<std::string> GetPrivateProfileValue(const std::string& section,
                                                  const std::string& key,
                                                  const std::filesystem::path& file) {
  std::string bytes, error;
  if (ini::ReadWholeFile(file, bytes, error) != ini::ReadResult::kRead) return std::nullopt;
  return Lookup(Split(bytes), section, key);
}

Entries GetPrivateProfileSection(const std::string& section, const std::filesystem::path& file) {
  std::string bytes, error;
  if (ini::ReadWholeFile(file, bytes, error) != ini::ReadResult::kRead) return std::nullopt;
  return LookupSection(Split(bytes), section);
}

}  // namespace zelfw
