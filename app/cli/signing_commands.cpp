// zelfwupd-cli package sign and key list: the package maker's signature
// over every file a package uses, and the keys this PC trusts.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/cli/commands.h"
#include "package/signing/package_signature.h"
#include "package/signing/trusted_keys.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"

namespace zelfw::cli {
namespace {

constexpr int kExitSignFailed = 1;

struct SignOptions {
  std::string key;
  std::string package;  // the package's folder or its zelFWUpd.xml
};

// An empty argument means the program's folder, a folder stands for itself and any other path
// gives its parent: "out/zelFWUpd.xml" becomes "out", and a bare file name becomes ".".
std::string PackageFolderOf(const std::string& package, const std::string& exe_dir) {
  if (package.empty()) return exe_dir;
  const std::filesystem::path named(package);
  std::error_code ec;
  if (std::filesystem::is_directory(named, ec)) return package;
  const std::filesystem::path folder = named.parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// SignPackage reports trouble by throwing. Any std::exception is turned into one message on stderr
// and exit status 1, so a failed signing does not end the program with an uncaught exception.
int RunSign(const SignOptions& options, const std::string& exe_dir) {
  const std::string folder = PackageFolderOf(options.package, exe_dir);
  try {
    const SignResult result = SignPackage(folder, options.key);
    std::printf("%s\n", FormatText(LoadLanguageString(text_id::kPackageSignedWrote), folder,
                                   result.fingerprint, static_cast<uint32_t>(result.files),
                                   result.manifest_path, result.signature_path)
                            .c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n",
                 FormatText(LoadLanguageString(text_id::kSignFailed), std::string(e.what())).c_str());
    return kExitSignFailed;
  }
}

// Lists the keys that loaded, then the key files that did not. Having no keys or some unusable
// files is information and not a failure, so the status is 0 in each case.
int RunKeyList() {
  const TrustedKeys keys = LoadTrustedKeys();
  // With no key to show, the searched folders are named instead, joined as "a, b", so that the
  // user knows where to put one.
  if (keys.keys.empty()) {
    std::string folders;
    for (const std::filesystem::path& f : TrustedKeyFolders())
      folders += (folders.empty() ? "" : ", ") + f.string();
    std::printf("%s\n", FormatText(LoadLanguageString(text_id::kNoTrustedKeys), folders).c_str());
  } else {
    std::printf("%s\n", LoadLanguageString(text_id::kTrustedKeysHeading).c_str());
    for (const TrustedKey& k : keys.keys)
      std::printf("  %s  %s  %s\n", k.name.c_str(), k.key.Fingerprint().c_str(), k.path.c_str());
  }
  // Outside the branches above on purpose: when no key loaded, these lines may be the explanation.
  for (const UnusableKeyFile& u : keys.unusable)
    std::printf("%s\n", FormatText(LoadLanguageString(text_id::kUnusableKeyFile), u.path.string(), u.why)
                            .c_str());
  return 0;
}

}  // namespace

// "package" must already exist on app, so AddPackageCommand has to be called first; CLI11's
// get_subcommand throws when the name is unknown. The options are shared with the stored action
// because both outlive this call.
void AddSigningCommands(CLI::App& app, const std::string& exe_dir, Action& action) {
  auto options = std::make_shared<SignOptions>();
  CLI::App* package = app.get_subcommand("package");
  CLI::App* sign = package->add_subcommand(
      "sign", "Write the package's manifest (every file it uses, with size and SHA-256) and its "
              "Ed25519 signature beside zelFWUpd.xml");
  sign->add_option("--key", options->key, "The signer's private key (PEM, Ed25519)")
      ->required()
      ->check(CLI::ExistingFile);
  sign->add_option("PACKAGE", options->package,
                   "The package's folder or its zelFWUpd.xml (default: the program's folder)")
      ->check(CLI::ExistingPath);
  sign->callback([&action, options, exe_dir] {
    action = [options, exe_dir] { return RunSign(*options, exe_dir); };
  });

  CLI::App* key = app.add_subcommand("key", "The public keys a signed package is checked against");
  // "key" does nothing by itself, so the command line is refused unless exactly one subcommand
  // follows it.
  key->require_subcommand(1);
  CLI::App* list = key->add_subcommand("list", "Show the trusted keys and where they are");
  list->callback([&action] { action = [] { return RunKeyList(); }; });
}

}  // namespace zelfw::cli
