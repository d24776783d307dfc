// The hasher thread of a copy's payload check: blocks hashed in order
// through two buffers, a buffer refilled only once released, the check
// judged on the copy's thread, and a failure of the check on the hasher's
// thread brought back to the copy.
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/overlapped_payload_check.h"

namespace zelfw {
namespace {

constexpr size_t kBlock = 16;

// Records what it is fed, on which thread, and which buffer it read.
class RecordingCheck : public PayloadCheck {
 public:
  void Update(const uint8_t* data, size_t size) override {
    fed.append(reinterpret_cast<const char*>(data), size);
    buffers.push_back(data);
    update_threads.push_back(std::this_thread::get_id());
    if (throw_at && buffers.size() == throw_at) throw std::runtime_error("hash failed");
  }
  void Finish() override { finish_threads.push_back(std::this_thread::get_id()); }

  std::string fed;
  std::vector<const uint8_t*> buffers;
  std::vector<std::thread::id> update_threads;
  std::vector<std::thread::id> finish_threads;
  size_t throw_at = 0;  // the Update (from 1) that throws; 0: none
};

// Reads the next block of text into the next free buffer and hands it over.
void HandText(OverlappedPayloadCheck& hasher, const std::string& text) {
  uint8_t* buffer = hasher.NextBuffer();
  std::memcpy(buffer, text.data(), text.size());
  hasher.Hand(text.size());
}

TEST(OverlappedPayloadCheckTest, HashesEveryBlockInOrderThroughTwoBuffersAndFinishesOnTheCopysThread) {
  uint8_t first[kBlock];
  RecordingCheck check;
  {
    OverlappedPayloadCheck hasher(check, first, kBlock);
    for (const char* text : {"block one", "block two", "three", "four", "5"}) HandText(hasher, text);
    hasher.Finish();
  }
  EXPECT_EQ(check.fed, "block oneblock twothreefour5");
  ASSERT_EQ(check.buffers.size(), 5u);
  // the copy's own buffer first, then the second one, in turn
  EXPECT_EQ(check.buffers[0], first);
  EXPECT_NE(check.buffers[1], first);
  EXPECT_EQ(check.buffers[2], first);
  EXPECT_EQ(check.buffers[3], check.buffers[1]);
  EXPECT_EQ(check.buffers[4], first);
  for (std::thread::id id : check.update_threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(check.finish_threads, (std::vector<std::thread::id>{std::this_thread::get_id()}));
}

// Holds the hash of the first block until the test opens the gate, then
// checks that the block it hashes is still the one handed over.
class GatedCheck : public PayloadCheck {
 public:
  void Update(const uint8_t* data, size_t size) override {
    const std::string before(reinterpret_cast<const char*>(data), size);
    if (updates++ == 0) gate.get_future().wait();
    intact = intact && before == std::string(reinterpret_cast<const char*>(data), size);
  }
  void Finish() override {}
  std::promise<void> gate;
  int updates = 0;
  bool intact = true;
};

TEST(OverlappedPayloadCheckTest, ABufferIsRefilledOnlyOnceTheHasherReleasedIt) {
  uint8_t first[kBlock];
  GatedCheck check;
  OverlappedPayloadCheck hasher(check, first, kBlock);
  HandText(hasher, "first block");
  HandText(hasher, "second block");  // the other buffer is free at once
  // the third block needs the first buffer back: a copy beside the test
  // waits for it while the first block's hash is held
  std::thread copy([&] {
    HandText(hasher, "overwritten");
    hasher.Finish();
  });
  check.gate.set_value();
  copy.join();
  EXPECT_EQ(check.updates, 3);
  EXPECT_TRUE(check.intact) << "a buffer was refilled while it was hashed";
}

TEST(OverlappedPayloadCheckTest, AFailureOfTheHashFailsTheCopyAtItsNextHandOver) {
  for (size_t throw_at : {1u, 2u, 3u}) {
    SCOPED_TRACE(throw_at);
    uint8_t first[kBlock];
    RecordingCheck check;
    check.throw_at = throw_at;
    OverlappedPayloadCheck hasher(check, first, kBlock);
    std::string error;
    try {
      for (const char* text : {"a", "b", "c"}) HandText(hasher, text);
      hasher.Finish();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "hash failed");
    EXPECT_EQ(check.buffers.size(), throw_at) << "nothing hashed after the failure";
    EXPECT_TRUE(check.finish_threads.empty()) << "a failed hash is never judged";
  }
}

TEST(OverlappedPayloadCheckTest, ACopyThatStopsHalfWayJoinsTheHasherWithoutFinishing) {
  for (int handed : {0, 1, 2}) {
    SCOPED_TRACE(handed);
    uint8_t first[kBlock];
    RecordingCheck check;
    {
      OverlappedPayloadCheck hasher(check, first, kBlock);
      for (int i = 0; i < handed; ++i) HandText(hasher, "block");
    }  // a failed copy leaves here: the hasher is stopped and joined
    EXPECT_LE(check.buffers.size(), static_cast<size_t>(handed));
    EXPECT_TRUE(check.finish_threads.empty());
  }
}

}  // namespace
}  // namespace zelfw
