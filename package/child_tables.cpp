// The element-name tables of the parent kinds, each in its kind's fixed
// order. The same element makes a different item at the top level (done at
// once) and inside a transaction (prepared, then committed or rolled back).
#include "package/copy_file.h"
#include "package/create_children.h"
#include "package/delete_file.h"
#include "package/ini_edits.h"
#include "package/ini_file_item.h"
#include "package/os_update.h"
#include "package/remove_file_to_rb.h"
#include "package/update_file.h"
#include "package/update_transaction.h"

namespace zelfw {
namespace {

constexpr ChildKind kPackageKinds[] = {
    {"zelFWRemoveFile", MakeItem<zelCFWDeleteFile>},
    {"zelFWUpdateTransaction", MakeItem<zelCFWUpdateTransaction>},
    {"zelFWUpdateFile", MakeItem<zelCFWCopyFile>},
    {"zelFWINIUpdate", MakeItem<zelCFWIniFile>},
    {"zelFWSLUpdate", MakeItem<zelCFWOSUpdate>},
    {"zelFWBLUpdate", MakeItem<zelCFWOSUpdate>},
    {"zelFWOSUpdate", MakeItem<zelCFWOSUpdate>},
    {"zelFWGPSUpdate", MakeItem<zelCFWOSUpdate>},
};

constexpr ChildKind kTransactionKinds[] = {
    {"zelFWRemoveFile", MakeItem<zelCFWRemoveFileToRB>},
    {"zelFWUpdateFile", MakeItem<zelCFWUpdateFile>},
    {"zelFWINIUpdate", MakeItem<zelCFWIniFileS>},
};

// Deletions first, so an addition in the same update is never undone.
constexpr ChildKind kIniFileKinds[] = {
    {"zelFWINIDelete", MakeItem<zelCFWIniDelete>},
    {"zelFWINIAdd", MakeItem<zelCFWIniAdd>},
};

}  // namespace

std::span<const ChildKind> PackageChildKinds() { return kPackageKinds; }
std::span<const ChildKind> TransactionChildKinds() { return kTransactionKinds; }
std::span<const ChildKind> IniFileChildKinds() { return kIniFileKinds; }

}  // namespace zelfw
