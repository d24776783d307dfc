/*
 * Fills the band with the palette's base colour and lets the sheet draw over it, since the sheet
 * holds the banner image.
 */
#include "ui/header_band.h"

#include <QPainter>

#include "ui/fw_sheet.h"

namespace zelfw {

HeaderBand::HeaderBand(zelCFWSheet* sheet) : QWidget(sheet), sheet_(sheet) {
  setObjectName(QStringLiteral("headerBand"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
}

void HeaderBand::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  sheet_->PaintHeaderBand(painter);
}

}  // namespace zelfw
