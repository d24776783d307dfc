#include "platform/formats/ini/private_profile.h"

#include "platform/formats/ini/ini_edit.h"
#include "platform/formats/ini/ini_file.h"

namespace zelfw {
namespace {

// Only this mark makes a file Unicode; any other file is 8-bit text, a
// UTF-8 or UTF-16 BE mark being bytes of its first line.
constexpr std::string_view kUtf16Bom = "\xFF\xFE";

// A UTF-16 file split into its mark, its text and, when its length is odd,
// the last byte as `tail`.
struct Utf16Text {
  std::u16string units;
  std::string tail;
};

bool IsUtf16(std::string_view file) { return file.starts_with(kUtf16Bom); }

Utf16Text SplitUtf16(std::string_view file) {
  Utf16Text t;
  t.units.reserve(file.size() / 2);
  for (size_t i = kUtf16Bom.size(); i + 1 < file.size(); i += 2)
    t.units += static_cast<char16_t>(static_cast<uint8_t>(file[i]) |
                                     (static_cast<uint8_t>(file[i + 1]) << 8));
  if ((file.size() - kUtf16Bom.size()) % 2 != 0) t.tail = file.substr(file.size() - 1);
  return t;
}

std::string JoinUtf16(const Utf16Text& t) {
  std::string out(kUtf16Bom);
  out.reserve(out.size() + 2 * t.units.size() + t.tail.size());
  for (char16_t u : t.units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out + t.tail;
}

// Text that would not read back as written, checked in the form the file
// will hold it (a best fit may turn a character into ']' or ';'): a line
// break would start a new line of the caller's making, ']' would end the
// header early, '=' would split the key, and a leading ';' or '[' would make
// a comment or a header. Windows writes all of these; refusing them is ours
// on purpose.
template <class Codec>
const char* Unstorable(const ini::Edit& stored, const std::optional<std::string>& value) {
  auto breaks = [](std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
  };
  if (breaks(stored.section) || (stored.key && breaks(*stored.key)) ||
      (value && breaks(ini::StoredForm<Codec>(*value))))
    return "line break or NUL in INI text";
  if (stored.section.find(']') != std::string::npos) return "']' in INI section name";
  if (stored.key) {
    if (stored.key->find('=') != std::string::npos) return "'=' in INI key name";
    if (stored.key->starts_with(';') || stored.key->starts_with('['))
      return "INI key name starts with ';' or '['";
  }
  return nullptr;
}

template <class Codec>
ProfileEdit Apply(typename Codec::Text& text, const ini::Edit& edit, ini::Start start,
                  std::string* error) {
  ini::Edit stored = ini::StoredEdit<Codec>(edit);
  if (const char* why = Unstorable<Codec>(stored, edit.value)) {
    if (error) *error = why;
    return ProfileEdit::kRefused;
  }
  return ini::ApplyEdit<Codec>(text, stored, start) ? ProfileEdit::kChanged
                                                    : ProfileEdit::kUnchanged;
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

ProfileEdit EditPrivateProfileBytes(std::string& bytes, const std::string& section,
                                    const std::optional<std::string>& key,
                                    const std::optional<std::string>& value, std::string* error) {
  ini::Edit edit{section, key, key ? value : std::nullopt};
  if (!IsUtf16(bytes)) return Apply<ini::AnsiCodec>(bytes, edit, ini::Start::kFileStart, error);
  Utf16Text t = SplitUtf16(bytes);
  ProfileEdit result = Apply<ini::Utf16Codec>(t.units, edit, ini::Start::kAfterMark, error);
  if (result == ProfileEdit::kChanged) bytes = JoinUtf16(t);
  return result;
}

bool WritePrivateProfileStringW(const std::string& section, const std::optional<std::string>& key,
                                const std::optional<std::string>& value,
                                const std::filesystem::path& file, std::string* error) {
  std::string bytes, text;
  if (ini::ReadWholeFile(file, bytes, text) == ini::ReadResult::kFailed) return Fail(error, text);
  switch (EditPrivateProfileBytes(bytes, section, key, value, error)) {
    case ProfileEdit::kRefused:
      return false;
    case ProfileEdit::kUnchanged:
      // nothing written: deleting from a missing file leaves no file behind
      return true;
    case ProfileEdit::kChanged:
      break;
  }
  if (!ini::ReplaceFile(file, bytes, text)) return Fail(error, text);
  return true;
}

const char* PrivateProfileTextProblem(const std::string& section,
                                      const std::optional<std::string>& key,
                                      const std::optional<std::string>& value) {
  const ini::Edit edit{section, key, key ? value : std::nullopt};
  return Unstorable<ini::AnsiCodec>(ini::StoredEdit<ini::AnsiCodec>(edit), edit.value);
}

std::optional<std::string> PrivateProfileValueIn(std::string_view bytes, const std::string& section,
                                                 const std::string& key) {
  if (!IsUtf16(bytes)) return ini::LookupValue<ini::AnsiCodec>(std::string(bytes), section, key);
  return ini::LookupValue<ini::Utf16Codec>(SplitUtf16(bytes).units, section, key);
}

std::optional<std::string> GetPrivateProfileValue(const std::string& section,
                                                  const std::string& key,
                                                  const std::filesystem::path& file) {
  std::string bytes, error;
  if (ini::ReadWholeFile(file, bytes, error) != ini::ReadResult::kRead) return std::nullopt;
  return PrivateProfileValueIn(bytes, section, key);
}

std::optional<std::vector<std::pair<std::string, std::string>>> GetPrivateProfileSection(
    const std::string& section, const std::filesystem::path& file) {
  std::string bytes, error;
  if (ini::ReadWholeFile(file, bytes, error) != ini::ReadResult::kRead) return std::nullopt;
  if (!IsUtf16(bytes)) return ini::LookupSection<ini::AnsiCodec>(bytes, section);
  return ini::LookupSection<ini::Utf16Codec>(SplitUtf16(bytes).units, section);
}

}  // namespace zelfw
