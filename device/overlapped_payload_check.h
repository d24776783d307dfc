#pragma once
// A payload check run on a thread of its own beside the copy that feeds it,
// so that hashing a block overlaps reading and sending the next one. The
// copy and the hasher share two block buffers: the copy reads a block into
// the buffer it is given, hands it over and sends it while the hasher
// hashes it; it refills a buffer only once the hasher has released it. The
// package is still read once: the hasher sees the copy's own blocks.
//
// Only the copy's thread calls the members. Finish() judges the source on
// that thread, as a check run in line would; a copy that fails before it
// destroys the object, which stops the hasher after the block it is on and
// joins it, so no block buffer is freed while it is read.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "device/payload_check.h"

namespace zelfw {

class OverlappedPayloadCheck {
 public:
  // first_buffer is the copy's own block buffer of buffer_size bytes; the
  // second is made here. Both must outlive this object, as must check.
  OverlappedPayloadCheck(PayloadCheck& check, uint8_t* first_buffer, size_t buffer_size);
  ~OverlappedPayloadCheck();
  OverlappedPayloadCheck(const OverlappedPayloadCheck&) = delete;
  OverlappedPayloadCheck& operator=(const OverlappedPayloadCheck&) = delete;

  // The buffer to read the next block into, once the hasher has released
  // it. Rethrows what the check's Update threw on the hasher's thread.
  uint8_t* NextBuffer();
  // Hands the block just read into NextBuffer() to the hasher.
  void Hand(size_t size);
  // Waits until every block handed over is hashed, then calls the check's
  // Finish() on this thread (which throws when the source is not what the
  // check expects).
  void Finish();

 private:
  struct Slot {
    uint8_t* data = nullptr;
    size_t size = 0;
    bool full = false;  // handed over and not yet released by the hasher
  };
  void Hash();
  void StopAndJoin();

  PayloadCheck& check_;
  std::unique_ptr<uint8_t[]> second_buffer_;
  std::mutex mutex_;
  std::condition_variable handed_;    // the hasher waits for a block
  std::condition_variable released_;  // the copy waits for a buffer
  Slot slots_[2];
  int fill_ = 0;  // the slot the copy fills next
  bool last_handed_ = false;  // no more blocks: hash what is left and end
  bool stop_ = false;         // the copy failed: end after the current block
  std::exception_ptr error_;  // what Update threw on the hasher's thread
  std::thread hasher_;  // last: started once everything above is set
};

}  // namespace zelfw
