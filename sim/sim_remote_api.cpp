#include "sim/sim_remote_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "platform/text/text.h"
#include "sim/sim_errors.h"
#include "sim/sim_unit.h"

namespace zelfw::sim {
namespace {

// A failure inside the simulator (its own files unwritable, memory) reaches
// the caller as the unit's error, never as an exception through the link.
template <typename F>
uint32_t Safely(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  } catch (...) {
    return kErrorGenFailure;
  }
}

// Strips backslashes at both ends of sub, but not inside it: "\Software\" under an empty base
// gives "Software". An empty sub gives base itself, so opening "" below a key yields a second
// handle to the same key.
std::string JoinKey(const std::string& base, std::string_view sub) {
  while (!sub.empty() && sub.front() == '\\') sub.remove_prefix(1);
  while (!sub.empty() && sub.back() == '\\') sub.remove_suffix(1);
  if (base.empty()) return std::string(sub);
  return sub.empty() ? base : base + "\\" + std::string(sub);
}

}  // namespace

SimRemoteApi::SimRemoteApi(std::filesystem::path folder, SimUnitConfig config)
    : folder_(std::move(folder)),
      config_(std::move(config)),
      fs_(folder_, {config_.root_size, config_.hdd_size, config_.corrupt_upload, config_.corrupt_writes}),
      registry_(folder_ / "registry.ini"),
      shell_(config_.shell_polls),
      faults_(config_.faults, config_.drop_link_at_call),
      nand_(folder_, config_),
      link_model_(config_.link),
      unit_{folder_, fs_, nand_},
      failed_connects_left_(config_.failed_connects) {}

SimRemoteApi::~SimRemoteApi() {
  Safely([&] {
    registry_.Flush();
    // the floor a benchmark measures the program against: what the link
    // itself took for the calls this opening made
    if (link_model_.Timed()) {
      std::ofstream log(folder_ / "link.log", std::ios::app | std::ios::binary);
      log << "link_us " << link_model_.SpentUs() << "\n";
    }
    return 0u;
  });
}

namespace {

// Says where this program stands ("paused", with its pid) and blocks until
// another program opens the FIFO "resume" for writing and closes it again.
void PauseUntilResumed(const std::filesystem::path& folder) {
  const std::filesystem::path fifo = folder / "resume";
  struct stat st {};
  if (::stat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  {
    // whole when it appears: a watcher that reads the pid at once finds it
    std::ofstream marker(folder / "paused.part");
    marker << ::getpid() << '\n';
  }
  std::filesystem::rename(folder / "paused.part", folder / "paused");
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  for (;;) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  ::close(fd);
}

}  // namespace

bool SimRemoteApi::Begin(SimOp op) {
  uint32_t fault = faults_.Count(op);
  // the PC's crash: nothing of this call reaches the unit, nothing is cleaned up
  if (faults_.AtCall(config_.kill_at_call)) ::raise(SIGKILL);
  if (faults_.AtCall(config_.pause_at_call)) PauseUntilResumed(folder_);
  if (faults_.CablePulledNow()) {
    // the unit stays unplugged, for this program and the next, until plugged back
    Safely([&] {
      SetSimUnitPlugged(folder_, false);
      return 0u;
    });
    LinkDown();
  }
  if (!linked_) return Finish(kErrorNotConnected);
  // a call on a closed link fails at once; one that reaches the unit costs a round trip
  link_model_.CallStarts();
  return Finish(fault);
}

// Does nothing on a link that is already down, so the close calls and the fault paths may all use
// it in any order. next_key_ is not reset, so a registry key from before the break is refused
// after a reconnect instead of naming a newly opened one.
void SimRemoteApi::LinkDown() {
  if (!linked_) return;
  linked_ = false;
  fs_.CloseAll();
  keys_.clear();
  Safely([&] {
    registry_.Flush();
    return 0u;
  });
}

// With failed_connects at 2, the first two attempts on a present unit fail and the third succeeds:
// up is worked out before the counter drops, so the attempt that brings it to 0 still fails.
// Attempts on an absent unit don't use the counter up. Opening a link that is already up succeeds
// and changes nothing on the unit.
long SimRemoteApi::OpenConnection(const char* name, long* status) {
  const bool up = IsSimUnitPresent(folder_) && failed_connects_left_ == 0;
  if (!up && failed_connects_left_ > 0 && IsSimUnitPresent(folder_)) --failed_connects_left_;
  if (up && !linked_) {
    linked_ = true;
    fs_.RecountUsage();
  }
  if (status) *status = up ? 0 : static_cast<long>(kErrorNotConnected);
  last_error_ = up ? 0u : uint32_t{kErrorNotConnected};
  return up ? 0 : -1;
}

void SimRemoteApi::CloseConnection() { LinkDown(); }

long SimRemoteApi::RapiUninit() {
  LinkDown();
  return 0;
}

Handle SimRemoteApi::CreateFileW(const std::string& path, uint32_t access, uint32_t share, uint32_t creation,
                                 uint32_t) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::CreateFile)) return kInvalidHandle;
  Handle h = kInvalidHandle;
  bool existed = false;
  if (!Finish(Safely([&] { return fs_.Open(path, access, share, creation, &h, &existed); }))) return kInvalidHandle;
  // Win32 tells open-always and create-always callers that the file was there
  if (existed && (creation == kOpenAlways || creation == kCreateAlways)) last_error_ = kErrorAlreadyExists;
  return h;
}

int SimRemoteApi::ReadFile(Handle h, void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::ReadFile)) return 0;
  if (!done || (count > 0 && !buffer)) return Finish(kErrorInvalidParameter);
  const bool read = Finish(Safely([&] { return fs_.Read(h, buffer, count, done); }));
  link_model_.Transfer(0, *done);
  return read;
}

int SimRemoteApi::WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::WriteFile)) return 0;
  if (!done || (count > 0 && !buffer)) return Finish(kErrorInvalidParameter);
  if (config_.drop_link_after_bytes && !link_dropped_) {
    const uint64_t limit = *config_.drop_link_after_bytes;
    const uint64_t room = limit > bytes_written_ ? limit - bytes_written_ : 0;
    if (count > room) {
      // the link breaks in the middle of this write: what got through stays
      uint32_t partial = 0;
      Safely([&] { return fs_.Write(h, buffer, static_cast<uint32_t>(room), &partial); });
      bytes_written_ += partial;
      link_model_.Transfer(partial, 0);
      link_dropped_ = true;
      LinkDown();
      return Finish(kErrorNotConnected);
    }
  }
  const bool written = Finish(Safely([&] { return fs_.Write(h, buffer, count, done); }));
  link_model_.Transfer(*done, 0);
  if (!written) return 0;
  bytes_written_ += *done;
  return 1;
}

int SimRemoteApi::CloseHandle(Handle h) {
  // as on Win32, the handle is gone even when the close reports a failure
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::CloseHandle)) {
    fs_.Close(h);
    return 0;
  }
  return Finish(fs_.Close(h));
}

uint32_t SimRemoteApi::GetFileSize(Handle h, uint32_t* high) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::GetFileSize)) return 0xFFFFFFFFu;
  uint64_t size = 0;
  if (!Finish(Safely([&] { return fs_.Size(h, &size); }))) return 0xFFFFFFFFu;
  if (high) *high = static_cast<uint32_t>(size >> 32);
  return static_cast<uint32_t>(size);
}

uint32_t SimRemoteApi::GetFileAttributesW(const std::string& path) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::GetFileAttributes)) return kInvalidFileAttributes;
  uint32_t attributes = kInvalidFileAttributes;
  if (!Finish(Safely([&] { return fs_.Attributes(path, &attributes); }))) return kInvalidFileAttributes;
  return attributes;
}

int SimRemoteApi::SetFileAttributesW(const std::string& path, uint32_t attributes) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::SetFileAttributes)) return 0;
  return Finish(Safely([&] { return fs_.SetAttributes(path, attributes); }));
}

int SimRemoteApi::DeleteFileW(const std::string& path) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::DeleteFile)) return 0;
  return Finish(Safely([&] { return fs_.Delete(path); }));
}

int SimRemoteApi::MoveFileW(const std::string& from, const std::string& to) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::MoveFile)) return 0;
  return Finish(Safely([&] { return fs_.Move(from, to); })) ? 1 : 0;
}

int SimRemoteApi::CreateDirectoryW(const std::string& path) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::CreateDirectory)) return 0;
  return Finish(Safely([&] { return fs_.CreateDirectory(path); }));
}

int SimRemoteApi::GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller, uint64_t* total,
                                      uint64_t* total_free) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::GetDiskFreeSpaceEx)) return 0;
  uint64_t free = 0;
  uint64_t size = 0;
  if (!Finish(Safely([&] { return fs_.FreeSpace(volume, &free, &size); }))) return 0;
  if (free_to_caller) *free_to_caller = free;
  if (total) *total = size;
  if (total_free) *total_free = free;
  return 1;
}

// Finds only handles that RegOpenKeyExW gave out and that are still open. The root constant is not
// entered in keys_, which is why RegOpenKeyExW tests for it first. The pointer is good until the
// key is closed or the link falls.
const std::string* SimRemoteApi::KeyPath(RegKey key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? nullptr : &it->second;
}

// A unit built without the shell key has none, whatever registry.ini holds.
bool SimRemoteApi::KeyVisible(const std::string& path) const {
  if (!registry_.KeyExists(path)) return false;
  // Only this exact path is hidden, in any ASCII case; a key below it would still be found.
  return config_.shell_key || !EqualsIgnoreAsciiCase(path, kSimShellKey);
}

long SimRemoteApi::RegOpenKeyExW(RegKey root, const std::string& subkey, RegKey* out) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::RegOpenKey)) return static_cast<long>(last_error_);
  const std::string* base = root == kHKeyLocalMachine ? nullptr : KeyPath(root);
  if (root != kHKeyLocalMachine && !base) return RegResult(kErrorInvalidHandle);
  if (!out) return RegResult(kErrorInvalidParameter);
  std::string path = JoinKey(base ? *base : std::string(), subkey);
  if (!KeyVisible(path)) return RegResult(kErrorFileNotFound);
  *out = next_key_++;
  keys_.emplace(*out, std::move(path));
  return RegResult(0);
}

long SimRemoteApi::RegQueryValueExW(RegKey key, const std::string& name, uint32_t* type, uint8_t* data,
                                    uint32_t* size) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::RegQueryValue)) return static_cast<long>(last_error_);
  uint32_t code = Safely([&]() -> uint32_t {
    const std::string* path = KeyPath(key);
    if (!path) return kErrorInvalidHandle;
    if (data && !size) return kErrorInvalidParameter;
    if (shell_.ConfirmsOnRead(*path, name)) registry_.Set(*path, "Mode", DwordValue(3));
    const RegValue* value = registry_.Find(*path, name);
    if (!value) return kErrorFileNotFound;
    const auto needed = static_cast<uint32_t>(value->data.size());
    if (type) *type = value->type;
    if (data && *size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    if (data && needed > 0) std::memcpy(data, value->data.data(), needed);
    if (size) *size = needed;
    return 0;
  });
  return RegResult(code);
}

long SimRemoteApi::RegSetValueExW(RegKey key, const std::string& name, uint32_t type, const uint8_t* data,
                                  uint32_t size) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::RegSetValue)) return static_cast<long>(last_error_);
  uint32_t code = Safely([&]() -> uint32_t {
    const std::string* path = KeyPath(key);
    if (!path) return kErrorInvalidHandle;
    if (size > 0 && !data) return kErrorInvalidParameter;
    RegValue value{type, std::vector<uint8_t>(data, data + size)};
    shell_.OnSet(*path, name, value);
    registry_.Set(*path, name, std::move(value));
    return 0;
  });
  return RegResult(code);
}

long SimRemoteApi::RegCloseKey(RegKey key) {
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::RegCloseKey)) return static_cast<long>(last_error_);
  if (keys_.erase(key) == 0) return RegResult(kErrorInvalidHandle);
  uint32_t code = Safely([&] {
    registry_.Flush();
    return 0u;
  });
  return RegResult(code);
}

int SimRemoteApi::Invoke(const std::string& library, const std::string& function, uint32_t in_size,
                         const uint8_t* in, uint32_t* out_size, uint8_t** out) {
  if (out_size) *out_size = 0;
  if (out) *out = nullptr;
  const SimLinkCall link_call(link_model_);
  if (!Begin(SimOp::Invoke)) return 1;
  if (!out_size || !out || (in_size > 0 && !in)) {
    Finish(kErrorInvalidParameter);
    return 1;
  }
  // the previous answer is released now, as the link promises
  invoke_out_.clear();
  uint32_t code = Safely([&]() -> uint32_t {
    if (!fs_.HostFile(library)) return kErrorModNotFound;
    return CallSimHandler(unit_, function, {in, in_size}, invoke_out_);
  });
  link_model_.Transfer(in_size, invoke_out_.size());
  if (!Finish(code)) {
    invoke_out_.clear();
    return 1;
  }
  invoke_out_.reserve(1);  // a valid address even for an empty answer
  *out_size = static_cast<uint32_t>(invoke_out_.size());
  *out = invoke_out_.data();
  return 0;
}

}  // namespace zelfw::sim
