// The element-name tables of the parent kinds, each in its kind's fixed
// order. The same element makes a different item at the top level (done at
// once) and inside a transaction (prepared, then committed or rolled back).
#include "package/copy_file.h"
#include "package/create_children.h"
#include "package/delete_file.h"
#include "package/remove_file_to_rb.h"
#include "package/update_file.h"
#include "package/update_transaction.h"

namespace zelfw {
namespace {

// Rows without a factory are known elements whose items are not built yet.
constexpr ChildKind kPackageKinds[] = {
    {"zelFWRemoveFile", MakeItem<zelCFWDeleteFile>},
    {"zelFWUpdateTransaction", MakeItem<zelCFWUpdateTransaction>},
    {"zelFWUpdateFile", MakeItem<zelCFWCopyFile>},
    {"zelFWINIUpdate", nullptr},  // zelCFWIniFile
    {"zelFWSLUpdate", nullptr},   // zelCFWOSUpdate
    {"zelFWBLUpdate", nullptr},   // zelCFWOSUpdate
    {"zelFWOSUpdate", nullptr},   // zelCFWOSUpdate
    {"zelFWGPSUpdate", nullptr},  // zelCFWOSUpdate
};

constexpr ChildKind kTransactionKinds[] = {
    {"zelFWRemoveFile", MakeItem<zelCFWRemoveFileToRB>},
    {"zelFWUpdateFile", MakeItem<zelCFWUpdateFile>},
    {"zelFWINIUpdate", nullptr},  // zelCFWIniFileS
};

}  // namespace

std::span<const ChildKind> PackageChildKinds() { return kPackageKinds; }
std::span<const ChildKind> TransactionChildKinds() { return kTransactionKinds; }

}  // namespace zelfw
