// One backup file: loaded into the document object, its scaled route points
// converted, saved back in place.
#include <filesystem>

#include "platform/base/error.h"
#include "platform/io/file_io.h"
#include "run/finalize/finalize_update.h"

namespace zelfw {
namespace {

constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
constexpr int32_t kWriteFault = static_cast<int32_t>(0x8007001Du);   // ERROR_WRITE_FAULT

// Writes beside the file and renames over it, so a failed save never leaves
// a half-written route file behind.
bool SaveInPlace(const XmlDocument& doc, const std::string& path) {
  std::string bytes;
  if (!doc.SaveToString(bytes)) return false;
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  const ReplaceOptions options{.mode = 0600, .temp_suffix = ".XXXXXX", .durability = Durability::kFile};
  return !AtomicReplace(target, bytes, options);
}

}  // namespace

bool GpxDocument::Load(const std::string& path) {
  std::optional<XmlDocument> parsed = XmlDocument::ParseFile(path);
  if (!parsed) return false;
  doc_ = std::move(*parsed);
  return true;
}

std::unique_ptr<GpxDocument> CreateGpxDocument() { return std::make_unique<GpxDocument>(); }

int32_t ConvertRouteFile(GpxDocument* doc, const char* path) {
  if (!doc || !path) return kXmlPointer;
  if (!*path) return kXmlInvalidArg;
  try {
    if (!doc->Load(path)) return -1;
    XmlNode root = doc->document().DocumentElement();
    // gpx is bound to whatever namespace the root uses; a root in no
    // namespace gives the prefix nothing to bind to, and the file is left alone.
    std::string uri = root.NamespaceUri();
    if (uri.empty()) return kXmlFail;
    const XmlNamespace gpx[] = {{"gpx", uri}};
    auto points = SelectNodes(root, "gpx:rte/gpx:rtept[@lat and @lon]", gpx);
    if (!points) return kXmlFail;
    int32_t converted = 0;
    for (const XmlNode& point : *points)
      if (point.IsElement() && ConvertRoutePoint(point, kRouteCoordinateScale)) ++converted;
    if (!SaveInPlace(doc->document(), path)) return kWriteFault;
    return converted;
  } catch (const OutOfMemoryError&) {
    return kOutOfMemory;
  }
}

}  // namespace zelfw
