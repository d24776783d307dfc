#pragma once
// The palette of an indexed device-independent bitmap: the colours its pixel
// values select, taken from the bitmap's colour table.
#include <QList>
#include <QRgb>

namespace zelfw {

class CDIBitmap;

class CBmpPalette {
 public:
  // Takes the colour-used count of entries (2 to the bits per pixel when it
  // is 0), never more than the colour table holds.
  explicit CBmpPalette(const CDIBitmap& bitmap);
  ~CBmpPalette();
  CBmpPalette(const CBmpPalette&) = delete;
  CBmpPalette& operator=(const CBmpPalette&) = delete;

  const QList<QRgb>& Entries() const { return m_entries; }

 private:
  QList<QRgb> m_entries;
};

}  // namespace zelfw
