#pragma once
// The program's own pictures, kept as Qt resources (ui/resources/zelfw.qrc)
// and found by their numeric ids:
//
//   bitmap 155  ":/res/155.bmp"    banner over the header band, 485 x 59, 24 bits
//   icon 136    ":/icons/136.png"  step failed: white cross on a red disc
//   icon 138    ":/icons/138.png"  step done: white check mark on a green disc
//   icon 139    ":/icons/139.png"  step running: green triangle pointing right on a white disc
//   icon 156    ":/icons/156.png"  step warning: black exclamation mark on a yellow triangle
//   ":/app/zelfwupd-64.png", ":/app/zelfwupd-256.png"  application icon
//
// The icons are 16 x 16 pixels. The same pictures lie in ui/resources/ for
// the desktop file (zelfwupd-64.png, zelfwupd-256.png). tools/make_images.py
// draws them all.
#include <QString>

namespace zelfw {

inline constexpr int kBannerBitmapId = 155;
inline constexpr int kStepDoneIconId = 138;
inline constexpr int kStepRunningIconId = 139;
inline constexpr int kStepWarningIconId = 156;
inline constexpr int kStepFailedIconId = 136;

inline constexpr const char* kAppIcon64Path = ":/app/zelfwupd-64.png";
inline constexpr const char* kAppIcon256Path = ":/app/zelfwupd-256.png";

// ":/res/<id>.bmp"
QString BitmapResourcePath(int id);
// ":/icons/<id>.png"
QString IconResourcePath(int id);

// Registers the resources of the ui library with Qt. A static library's
// resources are only there once this has run; the path functions above and
// the bitmap loader call it, so callers need not. Safe to call again.
void InitResources();

}  // namespace zelfw
