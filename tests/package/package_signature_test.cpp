// Signed packages: the manifest and signature formats, signing, and the
// check made before the unit is touched, against every way a package can
// differ from what its maker signed.
#include "package/signing/package_signature.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "package/signing/manifest.h"
#include "package/signing/manifest_payload_checker.h"
#include "package/signing/signature_file.h"
#include "package/signing/signature_policy.h"
#include "package/xml/xml.h"
#include "platform/base/error.h"
#include "platform/lang/language.h"
#include "platform/output/output.h"
#include "platform/settings/settings_store.h"
#include "tests/support/test_keys.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sixty-four hex digits are the 32 bytes of a SHA-256, so a line that begins with the whole string
// is refused for something after the hash.
const std::string kHash(64, 'a');

TEST(ManifestTest, ReadsWhatItWritesSortedByName) {
  Manifest m;
  // The entries go in unsorted, so the sorted order below has to come from the round trip through
  // FormatManifest and ParseManifest.
  m.entries.push_back({"zelFWUpd.xml", 12, Sha256Of("x")});
  m.entries.push_back({"payload/a b.txt", 0, Sha256Of("")});
  // 2 to the power 40 does not fit in 32 bits, so a size narrowed on the way would come back
  // changed.
  m.entries.push_back({"/opt/maps/x.img", 1ull << 40, Sha256Of("y")});
  const std::string text = FormatManifest(m);

  const Manifest read = ParseManifest(text);
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].name, "/opt/maps/x.img");
  EXPECT_EQ(read.entries[0].size, 1ull << 40);
  EXPECT_EQ(read.entries[1].name, "payload/a b.txt") << "a name may hold spaces";
  EXPECT_EQ(read.entries[2].sha256, Sha256Of("x"));
  // The published SHA-256 result for "abc". The round trip alone would also pass with a wrong
  // hash, as long as it was wrong the same way each time.
  EXPECT_EQ(ToHex(Sha256Of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(read.Find("payload/a b.txt"), nullptr);
  // "payload/a" is what a parser that stopped at the first space would have stored for "payload/a
  // b.txt".
  EXPECT_EQ(read.Find("payload/a"), nullptr);
}

TEST(ManifestTest, RefusesWhatIsNotAManifestAndSaysWhere) {
  const std::string head = "zelfwupd-manifest 1\n";
  // Each text breaks one rule of the format. For the size, 99999999999999999999 is above the
  // largest 64-bit value, 18446744073709551615, and has to be refused, not wrapped round. "5 "
  // followed by the line end gives an empty name, and the last case repeats a name with another
  // size.
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "line 1"},
      {"zelfwupd-manifest 2\n", "version 1"},
      {head + kHash + " 5 a", "line 2: the last line does not end"},
      {head + kHash + " 5\n", "line 2: expected hash, size and name"},
      {head + kHash.substr(1) + " 5 a\n", "line 2: the SHA-256"},
      {head + std::string(64, 'g') + " 5 a\n", "the SHA-256"},
      {head + kHash + " -5 a\n", "the size"},
      {head + kHash + " 5x a\n", "the size"},
      {head + kHash + " 99999999999999999999 a\n", "the size"},
      {head + kHash + " 5 \n", "the file name"},
      {head + kHash + " 5 ../a\n", "the file name"},
      {head + kHash + " 5 a//b\n", "the file name"},
      {head + kHash + " 5 a\\b\n", "the file name"},
      {head + kHash + " 5 a\tb\n", "the file name"},
      {head + kHash + " 5 a\n" + kHash + " 6 a\n", "a is listed twice"},
  };
  for (const auto& c : cases) {
    try {
      ParseManifest(c.text);
      // Reached only when ParseManifest returns normally. It records the failure without leaving
      // the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.why)) << c.text;
    }
  }
}

TEST(SignatureFileTest, ReadsWhatItWritesAndRefusesATruncatedOne) {
  ManifestSignature s;
  // Marks the first byte of the key id and the last of the 64 signature bytes, so a field cut
  // short or shifted by the round trip shows up in the comparison.
  s.key_id[0] = 0xab;
  s.signature[63] = 0x01;
  const std::string text = FormatSignatureFile(s);
  const ManifestSignature read = ParseSignatureFile(text);
  EXPECT_EQ(read.key_id, s.key_id);
  EXPECT_EQ(read.signature, s.signature);
  // The cuts run from one lost byte down to an empty file. With the extra byte tried below, this
  // pins the length from both sides.
  for (size_t cut : {text.size() - 1, text.size() - 10, size_t{30}, size_t{0}})
    EXPECT_THROW(ParseSignatureFile(text.substr(0, cut)), Error) << cut;
  EXPECT_THROW(ParseSignatureFile(text + "x"), Error);
}

// A package folder like the sample's, a trusted key in the system folder
// given by ZELFW_SYSTEM_ROOT, and an untrusted one.
class PackageSignatureTest : public ::testing::Test {
 protected:
  PackageSignatureTest() {
    ::setenv("ZELFW_SYSTEM_ROOT", (dir_ / "sys").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    // Refusals are compared with language strings looked up by id, so the libraries must be loaded
    // before a test calls Text.
    LoadLanguageLibraries(BinDir());
    maker_ = MakeEd25519KeyPair(dir_ / "keys", "maker");
    stranger_ = MakeEd25519KeyPair(dir_ / "keys", "stranger");
    fs::create_directories(dir_ / "sys/etc/zelfwupd/keys");
    // Only the maker's public key becomes trusted. The name given to the copy matters, since the
    // check reports it as the signer.
    fs::copy_file(maker_.public_pem, dir_ / "sys/etc/zelfwupd/keys/maker.pem");
    WritePackage();
  }
  void WritePackage() {
    // Clears the manifest, the signature and whatever an earlier case changed, so a test that
    // calls this in a loop starts from an unsigned package each time.
    fs::remove_all(package_);
    // The XML names a.txt, b.txt, os.img and the handler as package files, one of them inside a
    // transaction and under a path with a backslash. The removal and the INI update name files on
    // the unit, which get no manifest entry.
    WriteFileBytes(package_ / "zelFWUpd.xml",
                   R"(<zelFWUpdate target-model="2731" device-handler="zelFWSys.dll">
  <zelFWUpdateFile file="a.txt" source-path="payload" target-path="\HDD\APP"/>
  <zelFWRemoveFile file="old.txt" source-path="\HDD\APP"/>
  <zelFWUpdateTransaction>
    <zelFWUpdateFile file="b.txt" source-path="payload\deep" target-path="\HDD\MAPS"/>
    <zelFWINIUpdate file="Settings.ini" source-path="\HDD\APP"/>
  </zelFWUpdateTransaction>
  <zelFWOSUpdate file="os.img" source-path="payload"/>
</zelFWUpdate>
)");
    WriteFileBytes(package_ / "zelFWSys.dll", "handler");
    WriteFileBytes(package_ / "payload/a.txt", "contents of a");
    WriteFileBytes(package_ / "payload/deep/b.txt", "contents of b");
    WriteFileBytes(package_ / "payload/os.img", "image");
    // The XML does not mention this file, yet signing has to list it.
    WriteFileBytes(package_ / "License.rtf", "{\\rtf1 agree}");
  }
  void SetUp() override {
#ifndef ZELFW_TEST_HOOKS
    // A skip in SetUp keeps the test body from running. The constructor has already run by then,
    // and the destructor still clears the environment.
    GTEST_SKIP() << "this build leaves out the ZELFW_SYSTEM_ROOT test hook";
#endif
  }
  ~PackageSignatureTest() override {
    ::unsetenv("ZELFW_SYSTEM_ROOT");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ZELFW_SETTINGS");
  }

  PackageSignature Check(PayloadHashing payloads = PayloadHashing::Now) {
    // The trusted keys are read again on each call, so a key file copied in during a test counts
    // from the next Check.
    return CheckPackageFolderSignature(package_.string(), LoadTrustedKeys(), payloads);
  }
  static std::string Text(uint32_t id, const std::string& arg = {}) {
    return FormatText(LoadLanguageString(id), arg);
  }

  // Must stay above package_, whose initializer uses it: members are initialised in the order of
  // their declaration.
  TemporaryDirectory dir_;
  fs::path package_ = dir_ / "package";
  TestKeyPair maker_;
  TestKeyPair stranger_;
};

TEST_F(PackageSignatureTest, ASignedPackageListsEveryFileItUsesAndChecksOut) {
  const SignResult signed_package = SignPackage(package_.string(), maker_.private_pem.string());
  // The five files written beside the XML, plus the XML itself. The manifest and signature files
  // are not counted.
  EXPECT_EQ(signed_package.files, 6u);

  const Manifest manifest = ParseManifest(ReadFileBytes(package_ / kManifestFile));
  std::vector<std::string> names;
  for (const ManifestEntry& e : manifest.entries) names.push_back(e.name);
  // Byte order puts capitals before small letters, so License.rtf comes first.
  EXPECT_THAT(names, ElementsAre("License.rtf", "payload/a.txt", "payload/deep/b.txt",
                                 "payload/os.img", "zelFWSys.dll", "zelFWUpd.xml"));

  const PackageSignature s = Check();
  EXPECT_EQ(s.state, SignatureState::Signed) << s.refusal;
  EXPECT_EQ(s.signer, "maker.pem");
  EXPECT_EQ(s.fingerprint, signed_package.fingerprint);
  EXPECT_EQ(s.files.size(), 6u);
}

// The XML a run parsed is checked from those bytes: a file swapped on the
// disk between the parse and the check can neither pass for the signed one
// nor get a signed one refused.
TEST_F(PackageSignatureTest, TheXmlIsCheckedFromTheBytesThatWereParsed) {
  SignPackage(package_.string(), maker_.private_pem.string());
  const std::string signed_xml = ReadFileBytes(package_ / "zelFWUpd.xml");
  std::string tampered = signed_xml;
  // The edited text is still well-formed XML, so it parses and only the comparison with the
  // manifest can refuse it.
  tampered.replace(tampered.find("old.txt"), 7, "Unit.xml");
  const auto check = [&](const std::string& parsed) {
    const std::optional<XmlDocument> dom = XmlDocument::Parse(parsed);
    const ReadPackageFile read[] = {{"zelFWUpd.xml", parsed}};
    return CheckPackageSignature(*dom, package_.string(), LoadTrustedKeys(), PayloadHashing::AtCopy,
                                 read);
  };

  WriteFileBytes(package_ / "zelFWUpd.xml", signed_xml);
  const PackageSignature swapped_in = check(tampered);
  EXPECT_EQ(swapped_in.state, SignatureState::Refused);
  EXPECT_EQ(swapped_in.refusal, Text(text_id::kPackageFileChanged, "zelFWUpd.xml"));

  // The manifest and signature are still those of the first signing. Only the XML on the disk
  // differs now, and the check has to pass over it in favour of the parsed bytes.
  WriteFileBytes(package_ / "zelFWUpd.xml", tampered);
  const PackageSignature swapped_out = check(signed_xml);
  EXPECT_EQ(swapped_out.state, SignatureState::Signed) << swapped_out.refusal;

  // the agreement page checks the text it shows the same way
  EXPECT_TRUE(SignedBytesMatch(swapped_out, "License.rtf", "{\\rtf1 agree}"));
  EXPECT_FALSE(SignedBytesMatch(swapped_out, "License.rtf", "{\\rtf1 agree to more}"));
  EXPECT_TRUE(SignedBytesMatch(PackageSignature{}, "License.rtf", "anything")) << "unsigned";
}

TEST_F(PackageSignatureTest, AnUnsignedPackageIsUnsigned) {
  // Unsigned means that neither a manifest nor a signature is there. One without the other is
  // refused, as two cases of the next test show.
  EXPECT_EQ(Check().state, SignatureState::Unsigned);
}

TEST_F(PackageSignatureTest, EveryDifferenceFromWhatWasSignedIsRefused) {
  const auto append = [this](const char* rel) {
    return [this, rel] { WriteFileBytes(package_ / rel, ReadFileBytes(package_ / rel) + " "); };
  };
  const auto same_size = [this](const char* rel) {
    return [this, rel] {
      std::string bytes = ReadFileBytes(package_ / rel);
      // Flips the lowest bit of the first byte, for example "c" to "b" in "contents of b". The
      // length stays the same, so only a hash can tell the difference.
      bytes[0] ^= 1;
      WriteFileBytes(package_ / rel, bytes);
    };
  };
  const struct {
    const char* name;
    std::function<void()> change;
    std::string refusal;
    // a payload whose size holds is only found as it is copied
    bool found_before_copy;
  } cases[] = {
      {"changed payload", same_size("payload/deep/b.txt"),
       Text(text_id::kPackageFileChanged, "payload/deep/b.txt"), false},
      {"longer payload", append("payload/os.img"), Text(text_id::kPackageFileChanged, "payload/os.img"),
       true},
      {"changed XML", append("zelFWUpd.xml"), Text(text_id::kPackageFileChanged, "zelFWUpd.xml"), true},
      {"changed handler", same_size("zelFWSys.dll"), Text(text_id::kPackageFileChanged, "zelFWSys.dll"),
       true},
      {"missing file", [this] { fs::remove(package_ / "payload/a.txt"); },
       Text(text_id::kPackageFileMissing, "payload/a.txt"), true},
      {"extra file", [this] { WriteFileBytes(package_ / "License.rtf", "{\\rtf1 agree}"); },
       Text(text_id::kPackageFileNotInManifest, "License.rtf"), true},
      {"untrusted key", [this] { SignPackage(package_.string(), stranger_.private_pem.string()); },
       "", true},
      {"truncated signature",
       [this] {
         const std::string sig = ReadFileBytes(package_ / kSignatureFile);
         WriteFileBytes(package_ / kSignatureFile, sig.substr(0, sig.size() - 20));
       },
       Text(text_id::kPackageBadSignature), true},
      {"changed manifest", same_size(kManifestFile), Text(text_id::kPackageBadSignature), true},
      {"signature without manifest", [this] { fs::remove(package_ / kManifestFile); },
       Text(text_id::kPackageBadSignature), true},
      {"manifest without signature", [this] { fs::remove(package_ / kSignatureFile); },
       Text(text_id::kPackageBadSignature), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePackage();
    // Taken out before signing so that the "extra file" case can put it back as a file the
    // manifest does not list.
    fs::remove(package_ / "License.rtf");
    SignPackage(package_.string(), maker_.private_pem.string());
    // Proves that the package was accepted before the change, so the refusal below is due to the
    // change alone.
    ASSERT_EQ(Check().state, SignatureState::Signed);
    c.change();

    const PackageSignature now = Check(PayloadHashing::Now);
    EXPECT_EQ(now.state, SignatureState::Refused);
    // The "untrusted key" case leaves its text empty, because the refusal carries a fingerprint
    // known only after signing. The next test compares it.
    if (!c.refusal.empty()) {
      EXPECT_EQ(now.refusal, c.refusal);
    }
    // Only the changed payload of equal size still passes here. The longer one is caught by its
    // size, and the handler is refused in this mode too although its size is unchanged.
    EXPECT_EQ(Check(PayloadHashing::AtCopy).state,
              c.found_before_copy ? SignatureState::Refused : SignatureState::Signed);
  }
}

TEST_F(PackageSignatureTest, AnUntrustedKeyIsNamedByItsFingerprint) {
  const SignResult r = SignPackage(package_.string(), stranger_.private_pem.string());
  const PackageSignature s = Check();
  EXPECT_EQ(s.state, SignatureState::Refused);
  EXPECT_EQ(s.refusal, Text(text_id::kPackageUntrustedKey, r.fingerprint));

  // trusted by the user: accepted, named by its file name
  fs::create_directories(dir_ / "config/zelfwupd/keys");
  fs::copy_file(stranger_.public_pem, dir_ / "config/zelfwupd/keys/Stranger Ltd.pem");
  // The package is not signed again: the same signature is accepted once its key is in the user's
  // folder.
  EXPECT_EQ(Check().signer, "Stranger Ltd.pem");
}

TEST_F(PackageSignatureTest, ThePayloadCheckerHashesWhatTheCopyReads) {
  SignPackage(package_.string(), maker_.private_pem.string());
  const PackageSignature s = Check(PayloadHashing::AtCopy);
  ManifestPayloadChecker checker(s.files);

  const std::string payload = (package_ / "payload/./deep/../deep/b.txt").string();
  const std::string good = "contents of b";
  auto check = checker.Begin(payload);
  ASSERT_NE(check, nullptr) << "the same file by another spelling";
  // The 13 bytes arrive as 5 and then 8, so the hash has to carry over from one Update to the
  // next.
  check->Update(reinterpret_cast<const uint8_t*>(good.data()), 5);
  check->Update(reinterpret_cast<const uint8_t*>(good.data()) + 5, good.size() - 5);
  EXPECT_NO_THROW(check->Finish());

  // One text of the right length, one a byte too long and one too short. Update stands outside the
  // try block, so the error has to come from Finish.
  for (const std::string& bad : {std::string("contents of c"), std::string("contents of b!"),
                                 std::string("contents")}) {
    auto wrong = checker.Begin(payload);
    wrong->Update(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
    try {
      wrong->Finish();
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), Text(text_id::kPayloadChanged, "payload/deep/b.txt"));
    }
  }
  EXPECT_EQ(checker.Begin((dir_ / "FW1234.tmp").string()), nullptr) << "the run's own files";
}

TEST_F(PackageSignatureTest, SigningNeedsAPrivateKeyAndEveryFile) {
  EXPECT_THROW(SignPackage(package_.string(), maker_.public_pem.string()), Error);
  fs::remove(package_ / "payload/os.img");
  EXPECT_THROW(SignPackage(package_.string(), maker_.private_pem.string()), Error);
  // Covers both refused calls above: neither may leave a manifest behind.
  EXPECT_FALSE(fs::exists(package_ / kManifestFile));
}

TEST_F(PackageSignatureTest, KeysAreReadFromTheThreeFoldersAndBadFilesAreSetApart) {
  fs::create_directories(dir_ / "sys/usr/share/zelfwupd/keys");
  fs::copy_file(stranger_.public_pem, dir_ / "sys/usr/share/zelfwupd/keys/vendor.pem");
  // This write also creates the user's key folder, which the copy on the next line needs, as
  // copy_file makes no folders.
  WriteFileBytes(dir_ / "config/zelfwupd/keys/notes.txt", "not a key");
  fs::copy_file(maker_.private_pem, dir_ / "config/zelfwupd/keys/private.pem");

  const TrustedKeys keys = LoadTrustedKeys();
  ASSERT_EQ(keys.keys.size(), 2u);
  // The order follows the folders, not the names: vendor.pem comes first although maker.pem sorts
  // before it.
  EXPECT_EQ(keys.keys[0].name, "vendor.pem");
  EXPECT_EQ(keys.keys[1].name, "maker.pem");
  ASSERT_EQ(keys.unusable.size(), 2u) << "a private key is never trusted as it is";
  EXPECT_THAT(TrustedKeyFolders(),
              ElementsAre(dir_ / "sys/usr/share/zelfwupd/keys", dir_ / "sys/etc/zelfwupd/keys",
                          dir_ / "config/zelfwupd/keys"));
}

TEST_F(PackageSignatureTest, ASignatureIsRequiredSystemWideOrByTheProgramsSetting) {
  EXPECT_FALSE(RequireSignatureSetting());
  WriteFileBytes(dir_ / "sys/etc/zelfwupd/zelfwupd.conf", "[zelfwupd]\nRequireSignature=0\n");
  EXPECT_FALSE(RequireSignatureSetting());
  WriteFileBytes(dir_ / "sys/etc/zelfwupd/zelfwupd.conf", "[zelfwupd]\nRequireSignature = 1\n");
  EXPECT_TRUE(RequireSignatureSetting());
  // With the system-wide file gone, the last result can come only from the program's own setting.
  fs::remove(dir_ / "sys/etc/zelfwupd/zelfwupd.conf");
  SettingsStore().SetValue(kOwnSettingsKey, "RequireSignature", RegistryValue::String("1"));
  EXPECT_TRUE(RequireSignatureSetting());
}

}  // namespace
}  // namespace zelfw::testing
