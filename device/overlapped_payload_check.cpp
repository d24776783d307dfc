// The hasher thread of a copy's payload check and its two block buffers.
#include "device/overlapped_payload_check.h"

namespace zelfw {

OverlappedPayloadCheck::OverlappedPayloadCheck(PayloadCheck& check, uint8_t* first_buffer,
                                               size_t buffer_size)
    : check_(check), second_buffer_(std::make_unique_for_overwrite<uint8_t[]>(buffer_size)) {
  slots_[0].data = first_buffer;
  slots_[1].data = second_buffer_.get();
  hasher_ = std::thread([this] { Hash(); });
}

OverlappedPayloadCheck::~OverlappedPayloadCheck() { StopAndJoin(); }

uint8_t* OverlappedPayloadCheck::NextBuffer() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !slots_[fill_].full || error_; });
  if (error_) std::rethrow_exception(error_);
  return slots_[fill_].data;
}

void OverlappedPayloadCheck::Hand(size_t size) {
  {
    std::lock_guard lock(mutex_);
    slots_[fill_].size = size;
    slots_[fill_].full = true;
    fill_ ^= 1;
  }
  handed_.notify_one();
}

void OverlappedPayloadCheck::Finish() {
  {
    std::lock_guard lock(mutex_);
    last_handed_ = true;
  }
  handed_.notify_one();
  hasher_.join();
  // the join orders every Update before this thread's Finish
  if (error_) std::rethrow_exception(error_);
  check_.Finish();
}

void OverlappedPayloadCheck::Hash() {
  std::unique_lock lock(mutex_);
  // blocks are hashed in the order they were handed over
  for (int next = 0;; next ^= 1) {
    handed_.wait(lock, [&] { return slots_[next].full || last_handed_ || stop_; });
    if (stop_ || !slots_[next].full) return;
    Slot& slot = slots_[next];
    lock.unlock();
    std::exception_ptr error;
    try {
      check_.Update(slot.data, slot.size);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    slot.full = false;
    error_ = error;
    lock.unlock();
    released_.notify_one();
    if (error) return;
    lock.lock();
  }
}

void OverlappedPayloadCheck::StopAndJoin() {
  if (!hasher_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  handed_.notify_one();
  hasher_.join();
}

}  // namespace zelfw
