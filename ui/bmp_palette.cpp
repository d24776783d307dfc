/*
 * Turns a bitmap's stored colour table into a Qt colour list, limited by what the table really
 * holds.
 */
#include "ui/bmp_palette.h"

#include <algorithm>

#include "platform/formats/bmp/bmp_format.h"
#include "ui/dib_bitmap.h"

namespace zelfw {

CBmpPalette::CBmpPalette(const CDIBitmap& bitmap) {
  const std::vector<uint8_t>& info = bitmap.Info();
  const bmp::InfoHeader header = bitmap.Header();
  // The subtraction is unsigned, so the block must hold a full header; BuildPalette checks
  // HasImage first.
  const size_t capacity = (info.size() - bmp::kInfoHeaderSize) / 4;
  // With 4 bits and no count given, this yields 16.
  size_t count = header.clrUsed != 0 ? header.clrUsed : size_t{1} << header.bitCount;
  count = std::min({count, capacity, bmp::kMaxColours});
  m_entries.reserve(static_cast<qsizetype>(count));
  // Table entries are stored blue, green, red, reserved.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = info.data() + bmp::kInfoHeaderSize + 4 * i;
    m_entries.push_back(qRgb(e[2], e[1], e[0]));
  }
}

CBmpPalette::~CBmpPalette() = default;

}  // namespace zelfw
