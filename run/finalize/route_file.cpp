// One backup file: loaded into the document object, its scaled route points
// converted, saved back in place.
#include <filesystem>

#include "platform/base/error.h"
#include "platform/io/file_io.h"
#include "platform/io/regular_file.h"
#include "run/finalize/finalize_update.h"

namespace zelfw {
namespace {

constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);  // E_OUTOFMEMORY
constexpr int32_t kWriteFault = static_cast<int32_t>(0x8007001Du);   // ERROR_WRITE_FAULT

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  return ReadRegularFile(path, kMaxXmlFileBytes, bytes) == ReadFileResult::kRead;
}

// Writes beside the file and renames over it, so a failed save never leaves
// a half-written route file behind.
bool SaveInPlace(const std::string& bytes, const std::string& path) {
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

bool GpxDocument::LoadBytes(std::string_view bytes) {
  std::optional<XmlDocument> parsed = XmlDocument::Parse(bytes);
  if (!parsed) return false;
  doc_ = std::move(*parsed);
  return true;
}

std::unique_ptr<GpxDocument> CreateGpxDocument() { return std::make_unique<GpxDocument>(); }

namespace {

// The route points of a loaded document converted and the document written
// out into *saved.
int32_t ConvertLoaded(GpxDocument& doc, std::string* saved) {
  XmlNode root = doc.document().DocumentElement();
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
  if (!doc.document().SaveToString(*saved)) return kWriteFault;
  return converted;
}

}  // namespace

int32_t ConvertRouteBytes(GpxDocument* doc, std::string_view bytes, std::string* saved) {
  if (!doc || !saved) return kXmlPointer;
  try {
    if (!doc->LoadBytes(bytes)) return -1;
    return ConvertLoaded(*doc, saved);
  } catch (const OutOfMemoryError&) {
    return kOutOfMemory;
  }
}

int32_t ConvertRouteFile(GpxDocument* doc, const char* path) {
  if (!doc || !path) return kXmlPointer;
  if (!*path) return kXmlInvalidArg;
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return -1;
  std::string saved;
  const int32_t converted = ConvertRouteBytes(doc, bytes, &saved);
  if (converted < 0) return converted;
  if (!SaveInPlace(saved, path)) return kWriteFault;
  return converted;
}

}  // namespace zelfw
