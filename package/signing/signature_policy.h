#pragma once
// Whether an unsigned package is refused: when RequireSignature=1 is set
// system-wide, in the [zelfwupd] section of /etc/zelfwupd/zelfwupd.conf
// (below $ZELFW_SYSTEM_ROOT when set), or in the program's own settings
// (the settings store's key SOFTWARE\Dunvarro\zelFWUpd), or when the
// front end asks for it (--require-signature). A package that is signed
// but does not check out is refused whatever the policy.
#include <string_view>

namespace zelfw {

inline constexpr std::string_view kSettingRequireSignature = "RequireSignature";

// The setting, from the system-wide file or the settings store.
bool RequireSignatureSetting();

}  // namespace zelfw
