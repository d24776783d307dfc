/*
 * Converts stored bitmap blocks into a QImage by checking header and sizes, copying the rows in
 * reverse order and attaching the colours. Anything it cannot represent gives a null image, which
 * CDIBitmap's drawing methods treat as nothing to draw.
 */
#include "ui/dib_bitmap_image.h"

#include <algorithm>
#include <cstring>

#include "platform/formats/bmp/bmp_format.h"

namespace zelfw {
namespace {

struct DepthFormat {
  unsigned bitCount;
  QImage::Format format;
};
// Qt has no 4-bit format; those rows are widened to 8 bits.
constexpr DepthFormat kFormats[] = {
    {1, QImage::Format_Mono},     {4, QImage::Format_Indexed8}, {8, QImage::Format_Indexed8},
    {16, QImage::Format_RGB555},  {24, QImage::Format_BGR888},  {32, QImage::Format_RGB32},
};

// A depth missing from the table gives the invalid format, which makes DibToImage return a null
// image.
QImage::Format FormatOf(unsigned bitCount) {
  for (const auto& f : kFormats) {
    if (f.bitCount == bitCount) return f.format;
  }
  return QImage::Format_Invalid;
}

void CopyRow(const uint8_t* src, size_t srcLength, unsigned bitCount, QImage& image, int y) {
  uchar* dst = image.scanLine(y);
  if (bitCount == 4) {
    for (int x = 0; x < image.width(); ++x) {
      const uint8_t pair = src[x / 2];
      // The high half of a byte is the left pixel: 0x3A gives 3, then 10.
      dst[x] = static_cast<uchar>((x & 1) != 0 ? pair & 0x0F : pair >> 4);
    }
    return;
  }
  std::memcpy(dst, src, std::min(srcLength, static_cast<size_t>(image.bytesPerLine())));
  // The fourth byte of a 32-bit pixel is reserved; Qt's RGB32 wants it opaque.
  if (bitCount == 32) {
    auto* pixels = reinterpret_cast<QRgb*>(dst);
    for (int x = 0; x < image.width(); ++x) pixels[x] |= 0xFF000000u;
  }
}

}  // namespace

QImage DibToImage(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits,
                  const QList<QRgb>& palette) {
  if (info.size() < bmp::kInfoHeaderSize) return {};
  const bmp::InfoHeader h =
      bmp::ReadInfoHeader(std::span<const uint8_t>(info).first<bmp::kInfoHeaderSize>());
  const QImage::Format format = FormatOf(h.bitCount);
  if (format == QImage::Format_Invalid || h.width <= 0 || h.height <= 0) return {};
  const size_t row = bmp::RowLength(h.width, h.bitCount);
  // Dividing avoids the overflow that row times a huge header height could cause. The width check
  // above keeps row from being zero.
  if (bits.size() / row < static_cast<size_t>(h.height)) return {};

  QImage image(h.width, h.height, format);
  if (image.isNull()) return {};
  for (int y = 0; y < h.height; ++y) {
    // The last stored row is the top of the picture.
    const size_t stored = static_cast<size_t>(h.height - 1 - y);
    CopyRow(bits.data() + row * stored, row, h.bitCount, image, y);
  }
  if (const size_t colours = bmp::ColourTableEntries(h.bitCount); colours != 0) {
    QList<QRgb> table = palette.mid(0, static_cast<qsizetype>(colours));
    // Filling up the table gives every possible pixel value a colour: a 4-bit image with 10
    // palette entries gets 6 black ones.
    table.resize(static_cast<qsizetype>(colours), qRgb(0, 0, 0));
    image.setColorTable(table);
  }
  return image;
}

}  // namespace zelfw
