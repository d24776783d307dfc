#pragma once
// One image held as a device-independent bitmap (information header with its
// colour table, and the pixel rows bottom row first), drawn through QPainter
// stretched or unstretched. Images of 8 bits per pixel or less carry a
// palette built from their colour table. The sheet's banner is one.
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/formats/bmp/bmp_format.h"
#include "ui/bmp_palette.h"

class QPainter;
class QRect;

namespace zelfw {

class CDIBitmap {
 public:
  CDIBitmap();
  virtual ~CDIBitmap();
  CDIBitmap(const CDIBitmap&) = delete;
  CDIBitmap& operator=(const CDIBitmap&) = delete;

  // Copies part of the image unscaled: destRect's size from srcRect's
  // bottom-left corner (srcRect measured from the image's top, its bottom
  // edge exclusive) to destRect's top-left. Returns the image rows drawn.
  virtual int Paint(QPainter& dc, const QRect& destRect, const QRect& srcRect) const;
  // The whole image stretched into the rectangle.
  virtual void Draw(QPainter& dc, int x, int y, int width, int height) const;
  // The whole image at its own size.
  virtual void Draw(QPainter& dc, int x, int y) const;
  // Loading replaces the image; on failure no image is left (a later Draw
  // draws nothing) and the palette from before stays.
  virtual bool LoadFile(const std::string& path);
  // Reads a BMP file from the file's current position.
  virtual bool LoadFile(std::FILE* file);
  // Creates or replaces the file. False when there is no image or a write fails.
  virtual bool SaveFile(const std::string& path) const;
  virtual bool SaveFile(std::FILE* file) const;

  // Loads bitmap resourceId of the program's own resources (resource_ids.h).
  bool LoadFromResource(int resourceId);

  bool HasImage() const { return m_pInfo.size() >= bmp::kInfoHeaderSize; }
  // The information header; only with an image.
  bmp::InfoHeader Header() const;
  int Width() const { return HasImage() ? Header().width : 0; }
  int Height() const { return HasImage() ? Header().height : 0; }
  // Header followed by the colour table; empty without an image.
  const std::vector<uint8_t>& Info() const { return m_pInfo; }
  const std::vector<uint8_t>& Bits() const { return m_pBits; }
  const CBmpPalette* Palette() const { return m_pPalette.get(); }

 protected:
  // Takes over a decoded picture: pictures of 8 bits per pixel or less stay
  // indexed with their colour table, deeper ones are held as 24 bits.
  bool InitFromBitmap(const QImage& bitmap);
  // Replaces the palette; one is built for 8 bits per pixel or less.
  bool BuildPalette();

 private:
  void FreeImage();
  void FillFromBitmap(const QImage& bitmap);
  void Adopt(bmp::Dib dib);

  std::vector<uint8_t> m_pInfo;
  std::vector<uint8_t> m_pBits;
  std::unique_ptr<CBmpPalette> m_pPalette;
  // The rows top first in a QImage, indexed ones coloured by the palette;
  // rebuilt whenever the image or palette changes.
  QImage m_image;
};

}  // namespace zelfw
