#pragma once
// Device-independent bitmap rows as a QImage, for drawing with QPainter.
#include <QImage>
#include <QList>
#include <QRgb>
#include <cstdint>
#include <vector>

namespace zelfw {

// The rows top first. Indexed depths take their colours from palette, entries
// it lacks being black; 4-bit rows become 8-bit indexed. Null without an image
// or when the blocks are smaller than the header describes.
QImage DibToImage(const std::vector<uint8_t>& info, const std::vector<uint8_t>& bits,
                  const QList<QRgb>& palette);

}  // namespace zelfw
