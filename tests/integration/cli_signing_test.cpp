// End to end: a package maker makes a key with openssl, signs the sample
// package with zelfwupd-cli, a user trusts the key, and package check and
// update say who signed it; a changed or unsigned package is refused where
// it must be, with its own exit status.
#include <gmock/gmock.h>

#include <cstdlib>

#include "tests/support/folder_bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"

namespace zelfw::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Exit status for a package turned down over its signature or manifest before the update starts.
// It differs from 1, which the tests below expect from a failed check and from an update that
// fails at one item.
constexpr int kRefused = 5;

class CliSigningTest : public ::testing::Test {
 protected:
  CliSigningTest() {
    ::setenv("ZELFW_SETTINGS", (dir_ / "registry.ini").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("ZELFW_SYSTEM_ROOT", (dir_ / "sys").c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("ZELFW_UNIT");
    ::setenv("ZELFW_CLOCK", "instant", 1);
    fs::copy(fs::path(SourceDir()) / "examples" / "package", package_, fs::copy_options::recursive);
    // the README's steps: a key pair made by openssl
    const Result gen = RunProgram("/usr/bin/openssl",
                                  {"genpkey", "-algorithm", "ed25519", "-out", key_.string()}, dir_.path());
    EXPECT_EQ(gen.status, 0) << gen.err;
    const Result pub = RunProgram("/usr/bin/openssl",
                                  {"pkey", "-in", key_.string(), "-pubout", "-out", public_.string()},
                                  dir_.path());
    EXPECT_EQ(pub.status, 0) << pub.err;
  }
  void SetUp() override {
#ifndef ZELFW_TEST_HOOKS
    GTEST_SKIP() << "this build leaves out the ZELFW_SYSTEM_ROOT test hook";
#endif
  }
  ~CliSigningTest() override {
    for (const char* name : {"ZELFW_SETTINGS", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "ZELFW_SYSTEM_ROOT",
                             "ZELFW_CLOCK"})
      ::unsetenv(name);
  }

  Result Cli(const std::vector<std::string>& args) { return RunProgram(cli_, args, dir_.path()); }
  // The file name in the keys folder is the name the program shows, so maker.pub.pem is listed as
  // maker.pem. With overwrite_existing a repeated call does not throw.
  void Trust() {
    fs::create_directories(dir_ / "config/zelfwupd/keys");
    fs::copy_file(public_, dir_ / "config/zelfwupd/keys/maker.pem", fs::copy_options::overwrite_existing);
  }
  // Signing again covers the package as it is at that moment, so a test can change a file, sign,
  // and go on with a valid package.
  void Sign() {
    const Result r = Cli({"package", "sign", "--key", key_.string(), package_.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void CreateUnit() {
    const Result r = Cli({"sim-unit", "create", unit_.string(), "--model", "2746", "--files",
                          (fs::path(SourceDir()) / "examples" / "unit" / "fs").string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Result Update(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"update", package_.string(), "--unit", "sim:" + unit_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Cli(args);
  }
  // The sample package is for model 2731; the unit here is a 2746 without
  // the NAND step, so the package says it is for every model.
  void ForEveryModel() {
    std::string xml = ReadFileBytes(package_ / "zelFWUpd.xml");
    // target-model="2731" is 19 characters long: 12 for the name, 1 for the equals sign, 6 for the
    // quoted number. If the text is missing, find gives npos and replace throws, so the test
    // cannot go on with an unchanged XML.
    xml.replace(xml.find("target-model=\"2731\""), 19, "target-model=\"0000\"");
    WriteFileBytes(package_ / "zelFWUpd.xml", xml);
  }

  TemporaryDirectory dir_;
  fs::path cli_ = fs::path(BinDir()) / "zelfwupd-cli";
  fs::path package_ = dir_ / "package";
  fs::path unit_ = dir_ / "unit";
  // The key files lie beside the package folder, not in it, so they are not part of what is
  // signed.
  fs::path key_ = dir_ / "maker.key";
  fs::path public_ = dir_ / "maker.pub.pem";
};

TEST_F(CliSigningTest, ASignedSamplePackageIsShownSignedAndRunsWithoutAWarning) {
  ForEveryModel();
  Result sign = Cli({"package", "sign", "--key", key_.string(), package_.string()});
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_THAT(sign.out, HasSubstr(": 6 files listed in "));
  EXPECT_TRUE(fs::exists(package_ / "zelFWUpd.manifest"));
  EXPECT_TRUE(fs::exists(package_ / "zelFWUpd.manifest.sig"));

  // Asked after signing but before Trust: signing with a key does not make it trusted, and an
  // empty list is no error.
  Result list = Cli({"key", "list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr("No trusted keys."));
  Trust();
  list = Cli({"key", "list"});
  EXPECT_THAT(list.out, HasSubstr("Trusted keys:\n  maker.pem  "));

  Result check = Cli({"package", "check", "--package-dir", package_.string()});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(check.out, HasSubstr("Signature: signed by maker.pem ("));
  check = Cli({"package", "check", "--package-dir", package_.string(), "--json"});
  // The fragment stops where the fingerprint begins, because each test makes a new key and the
  // value differs from run to run.
  EXPECT_THAT(check.out, HasSubstr(R"("signature":{"state":"signed","key":"maker.pem","fingerprint":")"));

  CreateUnit();
  Result run = Update({"--require-signature"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Signed by the trusted key maker.pem"));
  EXPECT_THAT(run.err, Not(HasSubstr("not signed")));
  // Shows that the update really ran and did not merely accept the signature.
  EXPECT_EQ(ReadFileBytes(unit_ / "fs/HDD/APP/Welcome.txt"), ReadFileBytes(package_ / "payload/Welcome.txt"));

  run = Update({"--json"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr(R"({"event":"signature","state":"signed","key":"maker.pem")"));
}

TEST_F(CliSigningTest, AnUnsignedPackageWarnsAndIsRefusedWhereASignatureIsRequired) {
  ForEveryModel();
  CreateUnit();
  const std::string before = ReadFileBytes(unit_ / "fs/HDD/APP/Welcome.txt");

  // The demand for a signature is tested from two sides: here by the option, below by the system
  // configuration without the option.
  Result run = Update({"--require-signature"});
  EXPECT_EQ(run.status, kRefused) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("a signature is required"));
  fs::create_directories(dir_ / "sys/etc/zelfwupd");
  WriteFileBytes(dir_ / "sys/etc/zelfwupd/zelfwupd.conf", "[zelfwupd]\nRequireSignature=1\n");
  run = Update({"--json"});
  EXPECT_EQ(run.status, kRefused) << run.out;
  EXPECT_THAT(run.out, HasSubstr(R"({"event":"signature","state":"unsigned","text":)"));
  // One comparison for both refused runs: neither replaced the file.
  EXPECT_EQ(ReadFileBytes(unit_ / "fs/HDD/APP/Welcome.txt"), before);

  // Without the configuration file nothing demands a signature, so the same unsigned package now
  // only draws a warning and is installed.
  fs::remove(dir_ / "sys/etc/zelfwupd/zelfwupd.conf");
  run = Update();
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("This package is not signed"));
  Result check = Cli({"package", "check", "--package-dir", package_.string()});
  EXPECT_EQ(check.status, 0);
  EXPECT_THAT(check.out, HasSubstr("Signature: none."));
}

TEST_F(CliSigningTest, AChangedOrForeignPackageIsRefusedBeforeTheUnitIsTouched) {
  ForEveryModel();
  Trust();
  CreateUnit();
  const std::string before = ReadFileBytes(unit_ / "fs/HDD/APP/Welcome.txt");

  // a payload changed after signing: package check hashes it, the update
  // finds it as it copies it and fails the item
  Sign();
  std::string payload = ReadFileBytes(package_ / "payload/Welcome.txt");
  // Flips the lowest bit of the first byte, as from 'A' to '@'. The size stays the same, so only
  // the content can give the change away.
  payload[0] ^= 1;
  WriteFileBytes(package_ / "payload/Welcome.txt", payload);
  Result check = Cli({"package", "check", "--package-dir", package_.string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out, HasSubstr("payload/Welcome.txt does not match the package's manifest."));
  // The signed manifest and the XML are still intact, so the run starts and fails at the copy with
  // 1, not with kRefused.
  Result run = Update();
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("payload/Welcome.txt changed on its way to the unit"));
  EXPECT_EQ(ReadFileBytes(unit_ / "fs/HDD/APP/Welcome.txt"), before);

  // a changed XML, and a package signed by a key nobody trusts
  Sign();
  // A line break after the root element keeps the XML well formed, so the refusal comes from the
  // manifest and not from the parser. The Sign before it took in the altered payload, which leaves
  // the XML as the only mismatch.
  WriteFileBytes(package_ / "zelFWUpd.xml", ReadFileBytes(package_ / "zelFWUpd.xml") + "\n");
  run = Update();
  EXPECT_EQ(run.status, kRefused) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("zelFWUpd.xml does not match the package's manifest."));
  fs::remove(dir_ / "config/zelfwupd/keys/maker.pem");
  // Signed afresh, so manifest and files agree again and the missing trust is the only reason left
  // to refuse.
  Sign();
  run = Update();
  EXPECT_EQ(run.status, kRefused);
  EXPECT_THAT(run.err, HasSubstr("a key that is not trusted"));
  // Compared with the content from before the first run, so it holds for all three updates.
  EXPECT_EQ(ReadFileBytes(unit_ / "fs/HDD/APP/Welcome.txt"), before);
}

// key list says why a key in the user's folder is not trusted: another
// user could have changed it.
TEST_F(CliSigningTest, KeyListSaysWhyAKeyOthersMayChangeIsNotTrusted) {
  Trust();
  fs::permissions(dir_ / "config/zelfwupd/keys/maker.pem", fs::perms::all, fs::perm_options::replace);

  const Result list = Cli({"key", "list"});

  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr("No trusted keys."));
  EXPECT_THAT(list.out, HasSubstr("Not a usable key: " + (dir_ / "config/zelfwupd/keys/maker.pem").string() +
                                  " (not trusted: users other than its owner may change the key file or its "
                                  "folder)"));
}

}  // namespace
}  // namespace zelfw::testing
