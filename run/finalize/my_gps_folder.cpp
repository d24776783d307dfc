// The desktop map product's folder, as its installer stored it in the PC's
// settings store.
#include "platform/settings/settings_store.h"
#include "run/finalize/finalize_update.h"

namespace zelfw {
namespace {

constexpr std::string_view kProductKey = "SOFTWARE\\Dunvarro\\Wayloft Manager\\";
// 260 characters and a terminator, in UTF-16.
constexpr size_t kFolderBufferBytes = 522;

}  // namespace

std::string ReadMyGpsFolder() {
  SettingsStore store;
  // opened with create semantics: a missing key is left behind, empty
  store.CreateKey(kProductKey);
  return store.QueryStringValue(kProductKey, "MyGPS", kFolderBufferBytes).value_or("");
}

}  // namespace zelfw
