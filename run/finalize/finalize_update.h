#pragma once
// The last step of a run: on the PC alone, route points of the desktop map
// product's backup files that were stored scaled by 100000 are rewritten in
// degrees.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/xml/xml.h"

namespace zelfw {

inline constexpr double kRouteCoordinateScale = 100000.0;

// True when the step ran to its end, including when there was nothing to do;
// false when a failure ended it. Never throws.
bool FinalizeUpdate();

// The product folder: the plain string value "MyGPS" of the key
// "SOFTWARE\Dunvarro\Wayloft Manager\" in the settings store, "" when absent,
// of another type or longer than 260 characters.
std::string ReadMyGpsFolder();

// Empties list, then fills it with folder + name of every entry of folder
// that matches pattern ('*' and '?', case ignored) and is no directory. True
// when the search found at least one entry of any kind.
bool ListFiles(const std::string& folder, const std::string& pattern,
               std::vector<std::string>& list);

// The document object every backup file is loaded into in turn.
class GpxDocument {
 public:
  bool Load(const std::string& path);
  // The same for the bytes of a file.
  bool LoadBytes(std::string_view bytes);
  const XmlDocument& document() const { return doc_; }

 private:
  XmlDocument doc_;
};

std::unique_ptr<GpxDocument> CreateGpxDocument();

// Loads one file, converts its scaled route points and saves it back. The
// number of points converted; -1 when the file did not load; a negative
// COM-style code when a later operation failed (kXmlPointer for a null
// document or path, kXmlInvalidArg for an empty path).
int32_t ConvertRouteFile(GpxDocument* doc, const char* path);
// The same for the bytes of a file, loaded from memory; what would be saved
// goes to *saved instead of the file (the fuzz target reads them this way).
int32_t ConvertRouteBytes(GpxDocument* doc, std::string_view bytes, std::string* saved);

// Converts one route point element; true when it changed it.
bool ConvertRoutePoint(const XmlNode& point, double scale);

// A coordinate text as a number: C notation first, then with the user's
// decimal separator. nullopt when it is no finite number.
std::optional<double> ParseCoordinate(const std::string& text);

// "%.12f" with a '.' whatever the locale; nullopt when the text would not fit
// in 348 characters.
std::optional<std::string> FormatCoordinate(double value);

}  // namespace zelfw
