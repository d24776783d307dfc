// Chooses the fastest CRC-64/WE form the CPU runs, once.
#include "platform/formats/crc64/crc64.h"

#include "platform/formats/crc64/crc64_impl.h"

namespace zelfw {
namespace {

using UpdateFn = uint64_t (*)(uint64_t, const void*, size_t);

UpdateFn ChooseUpdate() {
  if (Crc64WeHasVpclmul()) return &Crc64WeUpdateVpclmul;
  if (Crc64WeHasClmul()) return &Crc64WeUpdateClmul;
  return &Crc64WeUpdateSlicing16;
}

}  // namespace

uint64_t Crc64WeUpdate(uint64_t state, const void* data, size_t size) {
  static const UpdateFn update = ChooseUpdate();
  return update(state, data, size);
}

}  // namespace zelfw
