// BMP loading on arbitrary bytes. A file that loads must save and load back
// to the same image.
#include <cstdint>
#include <cstdlib>

#include "platform/formats/bmp/bmp_format.h"
#include "platform/base/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelfw;
  bmp::MemorySource source(std::span<const uint8_t>(data, size));
  bmp::Dib dib;
  try {
    dib = bmp::ReadBmp(source);
  } catch (const Error&) {
    return 0;
  }
  const std::vector<uint8_t> saved = bmp::WriteBmp(dib);
  bmp::MemorySource again(saved);
  const bmp::Dib reloaded = bmp::ReadBmp(again);
  const bmp::InfoHeader a = dib.Header();
  const bmp::InfoHeader b = reloaded.Header();
  if (reloaded.bits != dib.bits || a.width != b.width || a.height != b.height ||
      a.bitCount != b.bitCount) {
    std::abort();
  }
  return 0;
}
