/*
 * Answers from two places whether a signature is required. "1" in the system-wide file settles it,
 * so the settings store can add the requirement but not lift it; a value other than "1" counts as
 * off.
 */
#include "package/signing/signature_policy.h"

#include <string>

#include "package/signing/trusted_keys.h"
#include "platform/formats/ini/private_profile.h"
#include "platform/settings/settings_store.h"

namespace zelfw {
namespace {

bool IsOn(std::string_view value) { return value == "1"; }

}  // namespace

bool RequireSignatureSetting() {
  const auto system_wide = GetPrivateProfileValue(
      "zelfwupd", std::string(kSettingRequireSignature), SystemConfigFolder() / "zelfwupd.conf");
  if (system_wide && IsOn(*system_wide)) return true;
  return IsOn(GetSetting(kSettingRequireSignature, "0"));
}

}  // namespace zelfw
