/*
 * Keeps a picture in two blocks, header with colour table and bottom-up pixel rows, plus a QImage
 * made from them for drawing. Resources arrive through a QImage and InitFromBitmap, files through
 * the BMP reader; both paths end in BuildPalette, which refreshes the palette and the drawing
 * copy. Saving works from the blocks, drawing from the QImage, so code that changes the blocks
 * must call BuildPalette afterwards.
 */
#include "ui/dib_bitmap.h"

#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/base/error.h"
#include "ui/dib_bitmap_image.h"
#include "ui/resource_ids.h"

namespace zelfw {
namespace {

// The failure texts stay inside the loading operations: loaders only report
// false, and the sheet shows an empty band instead of the banner.
constexpr const char* kDataStorageText = "could not allocate data storage\n";
constexpr const char* kBitmapInfoText = "could not allocate BITMAPINFO struct\n";
constexpr const char* kScanLinesText =
    "call to GetDIBits did not return full number of requested scan lines\n";

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// Turns a failed allocation into an Error, the one type InitFromBitmap catches. The zero fill also
// supplies the reserved colour bytes and any colours the picture does not define.
void Allocate(std::vector<uint8_t>& block, size_t size, const char* failure) {
  try {
    block.assign(size, 0);
  } catch (const std::bad_alloc&) {
    throw Error(failure);
  }
}

// Pictures of 8 bits per pixel or less keep their depth (Qt holds them as 1
// or 8 bits); deeper ones are held as 24 bits.
QImage::Format HeldFormat(unsigned bitCount) {
  if (bitCount == 1) return QImage::Format_Mono;
  return bitCount == 8 ? QImage::Format_Indexed8 : QImage::Format_BGR888;
}

}  // namespace

CDIBitmap::CDIBitmap() = default;
CDIBitmap::~CDIBitmap() = default;

bmp::InfoHeader CDIBitmap::Header() const {
  return bmp::ReadInfoHeader(std::span<const uint8_t>(m_pInfo).first<bmp::kInfoHeaderSize>());
}

// Emptying the info block is what makes HasImage false.
void CDIBitmap::FreeImage() {
  m_pInfo.clear();
  m_pInfo.shrink_to_fit();
  m_pBits.clear();
  m_pBits.shrink_to_fit();
  m_image = QImage();
}

bool CDIBitmap::LoadFromResource(int resourceId) {
  QImage bitmap;
  if (!bitmap.load(BitmapResourcePath(resourceId))) {
    FreeImage();
    return false;
  }
  return InitFromBitmap(bitmap);
}

bool CDIBitmap::InitFromBitmap(const QImage& bitmap) {
  try {
    FillFromBitmap(bitmap);
  } catch (const Error&) {
    // The header may already be stored when the error comes, and HasImage would then report a
    // picture that was never completed.
    FreeImage();
    return false;
  }
  // The result is ignored because false only means a deeper picture without a palette.
  BuildPalette();
  return true;
}

void CDIBitmap::FillFromBitmap(const QImage& bitmap) {
  const int width = bitmap.width();
  const int height = bitmap.height();
  const auto bitCount = static_cast<uint16_t>(bitmap.depth() <= 8 ? bitmap.depth() : 24);
  const size_t row = bmp::RowLength(width, bitCount);
  // A negative height would become a huge size when converted, hence the lower bound of 0.
  Allocate(m_pBits, row * static_cast<size_t>(std::max(height, 0)), kDataStorageText);
  const size_t colours = bmp::ColourTableEntries(bitCount);
  Allocate(m_pInfo, bmp::kInfoHeaderSize + 4 * colours, kBitmapInfoText);

  bmp::InfoHeader header;
  header.width = width;
  header.height = height;
  header.bitCount = bitCount;
  bmp::WriteInfoHeader(header, std::span<uint8_t>(m_pInfo).first<bmp::kInfoHeaderSize>());

  const QImage rows = bitmap.convertToFormat(HeldFormat(bitCount));
  // A null source picture, whose height is 0, also ends here.
  if (rows.isNull() || rows.height() != height || height <= 0) throw Error(kScanLinesText);
  for (int y = 0; y < height; ++y) {
    // Turns the rows upside down: with height 3, row 0 goes to stored row 2.
    const size_t stored = static_cast<size_t>(height - 1 - y);
    // The shorter length bounds the copy, so it neither reads past Qt's row nor writes past the
    // stored one.
    std::memcpy(m_pBits.data() + row * stored, rows.constScanLine(y),
                std::min(row, static_cast<size_t>(rows.bytesPerLine())));
  }
  const QList<QRgb> table = rows.colorTable();
  for (size_t i = 0; i < colours && i < static_cast<size_t>(table.size()); ++i) {
    const QRgb c = table[static_cast<qsizetype>(i)];
    uint8_t* entry = m_pInfo.data() + bmp::kInfoHeaderSize + 4 * i;
    entry[0] = static_cast<uint8_t>(qBlue(c));
    entry[1] = static_cast<uint8_t>(qGreen(c));
    entry[2] = static_cast<uint8_t>(qRed(c));
  }
}

// The palette is built first because the drawing copy takes its colours from it. The result tells
// whether there is a palette, not whether the picture is usable.
bool CDIBitmap::BuildPalette() {
  m_pPalette.reset();
  if (HasImage() && Header().bitCount <= 8) m_pPalette = std::make_unique<CBmpPalette>(*this);
  m_image = DibToImage(m_pInfo, m_pBits, m_pPalette ? m_pPalette->Entries() : QList<QRgb>());
  return m_pPalette != nullptr;
}

bool CDIBitmap::LoadFile(const std::string& path) {
  const File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  return file && LoadFile(file.get());
}

bool CDIBitmap::LoadFile(std::FILE* file) {
  FreeImage();
  try {
    bmp::FileSource source(file);
    // Both blocks are read into a local first, so an Error from the reader leaves the members
    // empty, as FreeImage left them.
    bmp::Dib dib = bmp::ReadBmp(source);
    m_pInfo = std::move(dib.info);
    m_pBits = std::move(dib.bits);
  } catch (const Error&) {
    return false;
  } catch (const std::bad_alloc&) {
    FreeImage();
    return false;
  }
  BuildPalette();
  return true;
}

bool CDIBitmap::SaveFile(const std::string& path) const {
  // Checked before opening, since mode "wb" would already have emptied an existing file.
  if (!HasImage()) return false;
  const File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  return file && SaveFile(file.get());
}

bool CDIBitmap::SaveFile(std::FILE* file) const {
  std::vector<uint8_t> bytes;
  try {
    bytes = bmp::WriteBmp(m_pInfo, m_pBits);
  } catch (const Error&) {
    return false;
  }
  // Flushing brings buffered write errors into the result; the fclose in the path overload drops
  // its own.
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
         std::fflush(file) == 0;
}

void CDIBitmap::Draw(QPainter& dc, int x, int y, int width, int height) const {
  if (m_image.isNull()) return;
  // Saving and restoring keeps the changed render hint from reaching the caller's later drawing.
  dc.save();
  // Palette images pick whole pixels when stretched, never blends of entries.
  if (m_pPalette) dc.setRenderHint(QPainter::SmoothPixmapTransform, false);
  dc.drawImage(QRect(x, y, width, height), m_image);
  dc.restore();
}

void CDIBitmap::Draw(QPainter& dc, int x, int y) const { Draw(dc, x, y, Width(), Height()); }

int CDIBitmap::Paint(QPainter& dc, const QRect& destRect, const QRect& srcRect) const {
  if (m_image.isNull()) return 0;
  // The rows are stored bottom first, so the copy starts from srcRect's
  // bottom edge and reaches destRect's height up from it.
  const int srcBottom = srcRect.y() + srcRect.height();
  // With srcRect at y 20 and height 50, the bottom is 70; a destRect 30 high then takes rows 40 to
  // 69.
  const QRect source(srcRect.x(), srcBottom - destRect.height(), destRect.width(),
                     destRect.height());
  const QRect visible = source.intersected(m_image.rect());
  if (visible.isEmpty()) return 0;
  // Moves the target by as much as was clipped. If destRect were 80 high in that example, the
  // source would start at -10, so 70 rows are drawn 10 pixels lower.
  dc.drawImage(destRect.topLeft() + (visible.topLeft() - source.topLeft()), m_image, visible);
  return visible.height();
}

}  // namespace zelfw
