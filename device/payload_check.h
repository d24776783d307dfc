#pragma once
// A check of the bytes a copy reads from the PC, made while they pass on
// their way to the unit, so that a package's payloads are read once. Whoever
// starts a run may set a checker (like the output sink and the journal); a
// copy asks it for a check of its source and feeds it every block it reads.
// Without a checker, or when the checker has nothing to say about a source,
// a copy checks nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelfw {

class PayloadCheck {
 public:
  virtual ~PayloadCheck() = default;
  // The next bytes of the source, in order.
  virtual void Update(const uint8_t* data, size_t size) = 0;
  // The source has been read to its end: throws zelfw::Error when what was
  // read is not what the checker expects. Called before the copy's result
  // is put in place, so a mismatch fails the item before it commits.
  virtual void Finish() = 0;
};

class PayloadChecker {
 public:
  virtual ~PayloadChecker() = default;
  // A check for the PC file pc_source, or nullptr when this source needs none.
  virtual std::unique_ptr<PayloadCheck> Begin(const std::string& pc_source) = 0;
};

// The checker of the run in progress; nullptr checks nothing.
void SetCurrentPayloadChecker(PayloadChecker* checker);
PayloadChecker* CurrentPayloadChecker();

}  // namespace zelfw
