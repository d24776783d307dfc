/*
 * Turns calls by function name into typed replies for the NAND step and the restore. Each call
 * goes through CallNandFunction, and reply words are read through NandReply::Word, which checks
 * the length first. A reply points into memory it does not own, so its words must be taken before
 * the next call.
 */
#include "run/nand/nand_calls.h"

#include <algorithm>
#include <limits>

#include "device/fw_rapi.h"
#include "device/remote_call.h"
#include "device/unit_progress.h"
#include "platform/output/output.h"
#include "platform/base/error.h"
#include "platform/base/le_bytes.h"

namespace zelfw {

uint32_t NandReply::Word(uint32_t k) const {
  // Counted in 64 bits: k = 0x3FFFFFFF would wrap to an end of 0 in 32 bits and pass the check.
  // Word 2 needs 12 bytes.
  uint64_t end = 4ull * k + 4;
  if (data == nullptr || size < end)
    throw Error(FormatText("Short reply of remote function %s (%u bytes)", function, size), FailureKind::kNand);
  return LoadLe32(data + 4ull * k);
}

NandReply CallNandFunction(zelCFWRAPI& rapi, const char* function, uint32_t in_size,
                           const uint8_t* in) {
  uint32_t out_size = 0;
  uint8_t* out = nullptr;
  CallRemoteFunction(rapi, function, in_size, in_size ? in : nullptr, &out_size, &out);
  // Without data the size becomes 0, so that code going by the size alone does not read from a
  // null pointer.
  return {function, out, out ? out_size : 0};
}

NandReply NandUmount(zelCFWRAPI& rapi) {
  return CallNandFunction(rapi, "zelFWSysNandUmount", 0, nullptr);
}
NandReply NandMount(zelCFWRAPI& rapi) {
  return CallNandFunction(rapi, "zelFWSysNandMount", 0, nullptr);
}

namespace {

NandState CallForState(zelCFWRAPI& rapi, const char* function, uint32_t request) {
  uint8_t in[4];
  PutWord(in, request);
  NandReply reply = CallNandFunction(rapi, function, sizeof in, in);
  // The words are copied out here, so the state outlives the reply; one shorter than 12 bytes
  // throws.
  return {reply.Word(0), reply.Word(1), reply.Word(2)};
}

}  // namespace

NandState NandScan(zelCFWRAPI& rapi, uint32_t request) {
  return CallForState(rapi, "zelFWSysNandScan", request);
}
NandState NandFormat(zelCFWRAPI& rapi, uint32_t request) {
  return CallForState(rapi, "zelFWSysNandFormat", request);
}

void PutWord(uint8_t* at, uint32_t value) { StoreLe32(at, value); }

void ReportNandProgress(zelCFWRAPI& rapi, uint64_t phase_percent, uint64_t increment) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Capped before narrowing, since a plain cast would wrap a huge value to a small one.
  ReportUnitProgress(rapi, static_cast<uint32_t>(std::min(phase_percent, kMax)),
                     static_cast<uint32_t>(std::min(increment, kMax)));
}

}  // namespace zelfw
