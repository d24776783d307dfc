#include "ui/resource_ids.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE names a global function; it must not sit in a namespace.
static void InitZelfwResources() { Q_INIT_RESOURCE(zelfw); }

namespace zelfw {

void InitResources() {
  static std::once_flag once;
  std::call_once(once, InitZelfwResources);
}

QString BitmapResourcePath(int id) {
  InitResources();
  return QStringLiteral(":/res/%1.bmp").arg(id);
}

QString IconResourcePath(int id) {
  InitResources();
  return QStringLiteral(":/icons/%1.png").arg(id);
}

}  // namespace zelfw
