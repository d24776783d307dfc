// Arbitrary bytes as a language library: loading must refuse or accept
// them, and every lookup must stay inside them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/formats/pe/pe_string_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto table = zelfw::PeStringTable::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!table) return 0;
  // The program's ids, block edges, and one id taken from the input.
  static const uint32_t kIds[] = {0, 1, 15, 16, 10000, 10014, 10111, 10112, 10124, 10129,
                                  10237, 10239, 10240, 10300, 10308, 65535, 65536};
  for (uint32_t id : kIds) (void)table->Find(id);
  if (size >= 2) (void)table->Find(static_cast<uint32_t>(data[size - 2] | (data[size - 1] << 8)));
  return 0;
}
