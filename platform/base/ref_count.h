#pragma once
// The counted base of the update items and the remote-API wrapper, and an
// RAII holder so no normal path calls Release by hand.
#include <cstdint>
#include <utility>

namespace zelfw {

// Count starts at 0; the creator takes the first reference. Plain integer:
// every counted object lives on the worker thread alone.
class zelBCRefCount {
 public:
  zelBCRefCount() = default;
  zelBCRefCount(const zelBCRefCount&) = delete;
  zelBCRefCount& operator=(const zelBCRefCount&) = delete;
  virtual ~zelBCRefCount() = default;

  virtual void AddRef() { ++count_; }
  virtual void Release() {
    if (count_-- == 1) delete this;
  }
  int32_t RefCount() const { return count_; }

 private:
  int32_t count_ = 0;
};

// Holds one counted reference to T.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <typename U>
  Ref(const Ref<U>& o) : Ref(o.get()) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace zelfw
