// Conversion of one route point: coordinates outside the range of degrees
// were stored scaled and are divided back.
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "run/finalize/finalize_update.h"

namespace zelfw {
namespace {

// The small margin keeps a coordinate on the limit itself, give or take rounding, from being taken
// for a scaled one.
constexpr double kLatitudeLimit = 90.00000001;
constexpr double kLongitudeLimit = 180.00000001;
constexpr size_t kMaxCoordinateChars = 348;

// Reads a number independently of the locale. from_chars accepts neither leading spaces nor a plus
// sign, so both are stripped first.
std::optional<double> ParseCNumber(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12.5x" is refused; from_chars also accepts "inf" and
  // "nan", which the finite test turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// The decimal separator of the user's numeric locale, read without changing
// the process's locale.
std::string UserDecimalSeparator() {
  using Locale = std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)>;
  Locale loc(newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0)), freelocale);
  if (!loc) return ".";
  const char* radix = nl_langinfo_l(RADIXCHAR, loc.get());
  return radix && *radix ? radix : ".";
}

std::optional<double> ReadCoordinate(const XmlNode& point, const char* name) {
  std::string text;
  if (GetAttributeText(point, name, text) != 0) return std::nullopt;
  return ParseCoordinate(text);
}

}  // namespace

std::optional<double> ParseCoordinate(const std::string& text) {
  if (auto value = ParseCNumber(text)) return value;
  // Looked up once per process, on the first text that is not in C notation.
  static const std::string separator = UserDecimalSeparator();
  if (separator == ".") return std::nullopt;
  std::string local = text;
  size_t at = local.find(separator);
  // A text with both signs, such as "1.234,5", is refused rather than guessed at. Only the first
  // separator is replaced, so "1,2,3" becomes "1.2,3" and fails in ParseCNumber.
  if (at == std::string::npos || local.find('.') != std::string::npos) return std::nullopt;
  local.replace(at, separator.size(), ".");
  return ParseCNumber(local);
}

std::optional<std::string> FormatCoordinate(double value) {
  std::string text = fmt::format("{:.12f}", value);
  if (text.size() > kMaxCoordinateChars) return std::nullopt;
  return text;
}

bool ConvertRoutePoint(const XmlNode& point, double scale) {
  std::optional<double> lat = ReadCoordinate(point, "lat");
  if (!lat) return false;
  std::optional<double> lon = ReadCoordinate(point, "lon");
  if (!lon) return false;
  // One value out of range marks the whole point as scaled, because a small scaled value can look
  // like degrees: lat 4812345 with lon 150 becomes 48.12345 and 0.0015. Once both values are
  // within the limits, a further run leaves the point alone.
  if (std::fabs(*lat) <= kLatitudeLimit && std::fabs(*lon) <= kLongitudeLimit) return false;
  // Both texts first: a point is changed whole or not at all.
  std::optional<std::string> lat_text = FormatCoordinate(*lat / scale);
  std::optional<std::string> lon_text = FormatCoordinate(*lon / scale);
  if (!lat_text || !lon_text) return false;
  return point.SetAttribute("lat", *lat_text) && point.SetAttribute("lon", *lon_text);
}

}  // namespace zelfw
