// CallRemoteFunction against a simulated unit's handler functions.
#include "device/remote_call.h"
#include "platform/base/error.h"
#include "tests/support/sim_unit_fixture.h"

namespace zelfw {
namespace {

class RemoteCallTest : public testing::SimUnitTest {
 protected:
  void SetUp() override {
    SimUnitTest::SetUp();
    MakeLinkedUnit();
  }
  // Returns the text of the Error that was thrown; "" stands for a call that came back normally.
  std::string CallError(const std::string& function) {
    uint32_t size = 0;
    uint8_t* out = nullptr;
    try {
      CallRemoteFunction(*rapi_, function, 0, nullptr, &size, &out);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(RemoteCallTest, CallsGoToTheHandlerLibraryOnTheUnit) {
  PutUnitFile("\\FW1234.tmp", "handler");
  rapi_->SetHandlerPath("\\FW1234.tmp");
  EXPECT_EQ(CallError("zelFWSysReboot"), "");
  EXPECT_EQ(spy_->calls.back(), "Invoke \\FW1234.tmp zelFWSysReboot");
}

TEST_F(RemoteCallTest, FailuresNameTheFunctionAndTheCodeInLowerCaseHex) {
  PutUnitFile("\\FW1234.tmp", "handler");
  // The file is on the unit but no handler path is set yet, which gives 126 (7e, module not
  // found). Once the path is set, an unknown name gives 127 (7f, procedure not found).
  EXPECT_EQ(CallError("zelFWSysReboot"), "Fail call remote function zelFWSysReboot Error=7e");
  rapi_->SetHandlerPath("\\FW1234.tmp");
  EXPECT_EQ(CallError("zelFWSysNoSuch"), "Fail call remote function zelFWSysNoSuch Error=7f");
  // Relink drops rapi_ and fetches it again, so the handler path has to be set once more; the
  // injected code 31 shows as 1f.
  Relink({{sim::SimOp::Invoke, 1, 31}});
  rapi_->SetHandlerPath("\\FW1234.tmp");
  EXPECT_EQ(CallError("zelFWSysReboot"), "Fail call remote function zelFWSysReboot Error=1f");
}

}  // namespace
}  // namespace zelfw
