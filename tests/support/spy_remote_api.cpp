/*
 * Sits between a caller and an inner RemoteApi: calls are noted in the shared state, may be
 * answered or altered by a test's hook, and otherwise go on to the inner API. Forward counts the
 * operation and takes over the error code, so a path that answers by itself must do both.
 */
#include "tests/support/spy_remote_api.h"

namespace zelfw::testing {

// The pointers lead into invokes and can dangle once a further Invoke makes that vector grow.
std::vector<const InvokeRecord*> SpyRemoteApi::State::Invokes(const std::string& function) const {
  std::vector<const InvokeRecord*> out;
  for (const InvokeRecord& r : invokes)
    if (r.function == function) out.push_back(&r);
  return out;
}

long SpyRemoteApi::OpenConnection(const char* name, long* status) {
  ++state_->open_connections;
  return inner_->OpenConnection(name, status);
}

void SpyRemoteApi::CloseConnection() {
  ++state_->close_connections;
  inner_->CloseConnection();
}

Handle SpyRemoteApi::CreateFileW(const std::string& path, uint32_t access, uint32_t share,
                                 uint32_t creation, uint32_t flags) {
  Record("CreateFileW " + path);
  if (state_->create) {
    if (std::optional<uint32_t> error = state_->create(path, access, creation)) {
      ++state_->operations;
      last_error_ = *error;
      return kInvalidHandle;
    }
  }
  return Forward(inner_->CreateFileW(path, access, share, creation, flags));
}

int SpyRemoteApi::WriteFile(Handle h, const void* buffer, uint32_t count, uint32_t* done) {
  // Belongs to this spy and not to the shared state, so numbering starts again at 1 with a new
  // link. Writes answered by the hook count too.
  ++writes_;
  if (state_->write) {
    if (auto answer = state_->write(writes_, count)) {
      ++state_->operations;
      *done = answer->second;
      // Any failure the hook answers reads as a full disk; {1, 10} reports success with 10 bytes
      // done.
      last_error_ = answer->first ? 0u : uint32_t{kErrorDiskFull};
      return answer->first;
    }
  }
  // The unit sees only the reduced count: of 4096 bytes with take giving 1000, it is asked to
  // write 1000.
  if (state_->take) count = state_->take(count);
  return Forward(inner_->WriteFile(h, buffer, count, done));
}

int SpyRemoteApi::GetDiskFreeSpaceExW(const std::string& volume, uint64_t* free_to_caller,
                                      uint64_t* total, uint64_t* total_free) {
  int result = Forward(inner_->GetDiskFreeSpaceExW(volume, free_to_caller, total, total_free));
  // Only the total free bytes are replaced; the other two numbers stay the unit's.
  if (result == 1 && state_->free_space && total_free) *total_free = state_->free_space(volume);
  return result;
}

int SpyRemoteApi::Invoke(const std::string& library, const std::string& function,
                         uint32_t in_size, const uint8_t* in, uint32_t* out_size, uint8_t** out) {
  Record("Invoke " + library + " " + function);
  // A null input gives an empty record, whatever in_size says.
  InvokeRecord record{function, std::vector<uint8_t>(in, in + (in ? in_size : 0))};
  if (state_->before_invoke) state_->before_invoke(record);
  record.result = Forward(inner_->Invoke(library, function, in_size, in, out_size, out));
  if (record.result == 0 && state_->after_invoke) state_->after_invoke(record, out_size, out);
  // Read after the hook, so the record holds the size of a replaced reply.
  record.out_size = out_size ? *out_size : 0;
  state_->invokes.push_back(record);
  return record.result;
}

}  // namespace zelfw::testing
