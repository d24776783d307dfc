// Signed packages in a whole run: what the maker signed reaches the unit,
// anything else is refused before the unit is touched or fails its item
// before it commits, and the policy decides about unsigned packages.
#include <gmock/gmock.h>

#include <cstdlib>

#include "device/payload_check.h"
#include "device/remote_files.h"
#include "package/signing/manifest.h"
#include "package/signing/package_signature.h"
#include "platform/settings/settings_store.h"
#include "run/update_worker.h"
#include "tests/support/own_reason.h"
#include "tests/support/sim_unit_fixture.h"
#include "tests/support/test_keys.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The model code 2746 stands in three places: here, in the package's target-model and in
// MakeUnitWithOldFiles. Change them together.
class Host : public UpdateHost {
 public:
  std::optional<std::string> ModelCode() const override { return "2746"; }
  void UpdateFinished() override {}
  void ShowCancel() override {}
};

// A test makes the unit, signs the package, perhaps changes it afterwards, and then calls Run.
// What is written before Sign is covered by the signature; what is written after it is the change
// that has to be found.
class SignedUpdateTest : public SimUnitTest {
 protected:
  // Settings, system root and config folder all point into the temporary folder, so neither the
  // keys nor the settings of the PC running the test decide the outcome. This runs even where
  // SetUp then skips the test.
  SignedUpdateTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("ZELFW_SYSTEM_ROOT", (dir_ / "sys").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    maker_ = MakeEd25519KeyPair(dir_ / "keys", "maker");
    fs::create_directories(dir_ / "sys/usr/share/zelfwupd/keys");
    // Only the public half goes into the key folder, and that is what makes this signer a known
    // one. The file's name matters too: the run reports the signer as "maker.pem".
    fs::copy_file(maker_.public_pem, dir_ / "sys/usr/share/zelfwupd/keys/maker.pem");
    // a.txt is an item of its own and b.txt is inside a transaction, so changing one or the other
    // shows two different results: a run that stops, or a transaction that is undone while the run
    // goes on.
    WriteFileBytes(package_ / "zelFWUpd.xml", R"(<zelFWUpdate target-model="2746" device-handler="handler.dll">
<zelFWUpdateFile file="a.txt" source-path="payload" target-path="\HDD\APP"/>
<zelFWUpdateTransaction>
<zelFWUpdateFile file="b.txt" source-path="payload" target-path="\HDD\APP"/>
</zelFWUpdateTransaction></zelFWUpdate>
)");
    WriteFileBytes(package_ / "handler.dll", "handler");
    WriteFileBytes(package_ / "payload/a.txt", "new contents of a");
    WriteFileBytes(package_ / "payload/b.txt", "new contents of b");
  }
  void SetUp() override {
#ifndef ZELFW_TEST_HOOKS
    // GTEST_SKIP returns from SetUp, so the base SetUp and the test body don't run.
    GTEST_SKIP() << "this build leaves out the ZELFW_SYSTEM_ROOT test hook";
#endif
    SimUnitTest::SetUp();
  }
  // The environment belongs to the process and not to the fixture. Left set, these variables would
  // point later tests of the same program at a folder that is gone.
  ~SignedUpdateTest() override {
    ::unsetenv("ZELFW_SETTINGS");
    ::unsetenv("ZELFW_SYSTEM_ROOT");
    ::unsetenv("XDG_CONFIG_HOME");
  }

  void MakeUnitWithOldFiles() {
    sim::SimUnitOptions options;
    options.model = "2746";
    MakeUnit(Config(options));
    WriteFileBytes(unit_fs() / "HDD/APP/a.txt", "old a");
    WriteFileBytes(unit_fs() / "HDD/APP/b.txt", "old b");
  }
  // Signing again replaces the signature that was there, so a test can go back to the maker's
  // signature after spoiling it.
  void Sign() { SignPackage(package_.string(), maker_.private_pem.string()); }
  // With the default false, the stored RequireSignature setting still counts; either one is enough
  // to refuse an unsigned package. outcome_ and log_ are those of the latest run.
  void Run(bool require_signature = false) {
    RunOptions options;
    options.require_signature = require_signature;
    outcome_ = RunUpdate(host_, package_.string(), options);
    ExpectReasonOfItsOwn(outcome_);
    log_ = sink_.LogEntries();
  }
  // Refused before the link was opened: nothing reached the unit.
  void ExpectRefusedUntouched(const std::string& text, FailureKind kind) {
    EXPECT_TRUE(outcome_.refused);
    EXPECT_EQ(outcome_.failure_kind, kind) << FailureKindName(outcome_.failure_kind);
    EXPECT_FALSE(outcome_.finished);
    EXPECT_EQ(outcome_.failure_text, text);
    // This compares with the contents from MakeUnitWithOldFiles, so within one test the refused
    // runs must come before a run that installs a.txt.
    EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/a.txt"), "old a");
    EXPECT_TRUE(RootFiles().empty()) << "no handler copied";
    EXPECT_EQ(spy_->calls.size(), 0u) << "the link was never opened";
  }

  fs::path package_ = dir_ / "package";
  TestKeyPair maker_;
  Host host_;
  UpdateOutcome outcome_;
  std::vector<std::string> log_;
};

TEST_F(SignedUpdateTest, ASignedPackageRunsAndNamesItsSigner) {
  MakeUnitWithOldFiles();
  Sign();
  // Requiring a signature here shows that the maker's signature meets the stricter policy as well.
  Run(/*require_signature=*/true);

  EXPECT_TRUE(outcome_.complete()) << outcome_.failure_text;
  EXPECT_EQ(outcome_.signer, "maker.pem");
  EXPECT_THAT(log_, Contains(FormatText(Text(text_id::kPackageSignedBy), std::string("maker.pem"))));
  EXPECT_THAT(log_, Not(Contains(Text(text_id::kPackageUnsigned))));
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/a.txt"), "new contents of a");
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/b.txt"), "new contents of b");
  EXPECT_EQ(CurrentPayloadChecker(), nullptr) << "the checker ends with the run";
}

TEST_F(SignedUpdateTest, AnUnsignedPackageRunsWithAWarningUnlessASignatureIsRequired) {
  MakeUnitWithOldFiles();
  Run(/*require_signature=*/true);
  ExpectRefusedUntouched(Text(text_id::kPackageSignatureRequired), FailureKind::kUnsignedRefused);

  // the program's own setting asks for it as well
  SettingsStore().SetValue(kOwnSettingsKey, "RequireSignature", RegistryValue::String("1"));
  // The option is false in this run, so the refusal comes from the stored setting alone.
  Run();
  ExpectRefusedUntouched(Text(text_id::kPackageSignatureRequired), FailureKind::kUnsignedRefused);

  SettingsStore().SetValue(kOwnSettingsKey, "RequireSignature", RegistryValue::String("0"));
  Run();
  EXPECT_TRUE(outcome_.complete()) << outcome_.failure_text;
  EXPECT_FALSE(outcome_.refused);
  EXPECT_EQ(outcome_.signer, "");
  EXPECT_THAT(log_, Contains(Text(text_id::kPackageUnsigned)));
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/a.txt"), "new contents of a");
}

TEST_F(SignedUpdateTest, AChangedXmlIsRefusedBeforeTheUnitIsTouched) {
  MakeUnitWithOldFiles();
  Sign();
  // A space after the closing tag leaves the XML well-formed with the same items, so the refusal
  // can only come from comparing the file's bytes.
  const std::string xml = ReadFileBytes(package_ / "zelFWUpd.xml");
  WriteFileBytes(package_ / "zelFWUpd.xml", xml + " ");
  Run();
  ExpectRefusedUntouched(FormatText(Text(text_id::kPackageFileChanged), std::string("zelFWUpd.xml")),
                         FailureKind::kPackageFileChanged);
}

TEST_F(SignedUpdateTest, APayloadChangedInPlaceFailsItsItemBeforeItCommits) {
  MakeUnitWithOldFiles();
  Sign();
  // same size: only hashing the bytes the copy reads can find it
  WriteFileBytes(package_ / "payload/a.txt", "NEW contents of a");
  // a.txt is outside the transaction, so its failure ends the run: finished is false, yet refused
  // is false too, because the link was already in use.
  Run();

  EXPECT_FALSE(outcome_.finished);
  EXPECT_FALSE(outcome_.refused) << "found while copying, not before";
  EXPECT_EQ(outcome_.failure_text,
            FormatText(Text(text_id::kPayloadChanged), std::string("payload/a.txt")));
  EXPECT_EQ(outcome_.failure_kind, FailureKind::kPayloadChanged);
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/a.txt"), "old a");
  for (const std::string& name : RootFiles()) EXPECT_THAT(name, Not(HasSubstr(".txt")));
}

TEST_F(SignedUpdateTest, APayloadOfSeveralBlocksChangedInItsLastByteFailsItsItem) {
  MakeUnitWithOldFiles();
  // hashed on the side of the copy, block by block
  std::string big(3 * kCopyBufferSize + 1, 'a');
  WriteFileBytes(package_ / "payload/a.txt", big);
  Sign();
  big.back() = 'b';
  WriteFileBytes(package_ / "payload/a.txt", big);
  Run();

  EXPECT_FALSE(outcome_.finished);
  EXPECT_EQ(outcome_.failure_kind, FailureKind::kPayloadChanged);
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/a.txt"), "old a");
}

TEST_F(SignedUpdateTest, APayloadChangedInATransactionUndoesTheTransactionOnly) {
  MakeUnitWithOldFiles();
  Sign();
  WriteFileBytes(package_ / "payload/b.txt", "NEW contents of b");
  Run();

  // The failed transaction doesn't stop the run. a.txt, installed outside it, stays new, while
  // b.txt keeps its old contents and the reason is found in undone.
  EXPECT_TRUE(outcome_.finished);
  ASSERT_EQ(outcome_.undone.size(), 1u);
  EXPECT_THAT(outcome_.undone[0].text, HasSubstr("payload/b.txt"));
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/a.txt"), "new contents of a");
  EXPECT_EQ(ReadFileBytes(unit_fs() / "HDD/APP/b.txt"), "old b");
}

TEST_F(SignedUpdateTest, AnUntrustedOrBrokenSignatureIsRefusedWhateverThePolicy) {
  MakeUnitWithOldFiles();
  const TestKeyPair stranger = MakeEd25519KeyPair(dir_ / "keys", "stranger");
  const SignResult r = SignPackage(package_.string(), stranger.private_pem.string());
  // No signature is required in these runs, so a package without one would be accepted. A
  // signature that is present but fails is still refused and not treated as if it were absent.
  Run();
  ExpectRefusedUntouched(FormatText(Text(text_id::kPackageUntrustedKey), r.fingerprint),
                         FailureKind::kSignerUntrusted);

  // The maker's signature replaces the stranger's, so the half-cut file is the only thing wrong in
  // the next run.
  Sign();
  const std::string sig = ReadFileBytes(package_ / kSignatureFile);
  WriteFileBytes(package_ / kSignatureFile, sig.substr(0, sig.size() / 2));
  Run();
  ExpectRefusedUntouched(Text(text_id::kPackageBadSignature), FailureKind::kSignatureBad);

  Sign();
  // The file is removed after signing, so the signature still names it. Although b.txt belongs to
  // a transaction, its absence refuses the whole package, unlike changed contents, which are found
  // only while copying.
  fs::remove(package_ / "payload/b.txt");
  Run();
  ExpectRefusedUntouched(FormatText(Text(text_id::kPackageFileMissing), std::string("payload/b.txt")),
                         FailureKind::kPackageFileMissing);
}

}  // namespace
}  // namespace zelfw::testing
