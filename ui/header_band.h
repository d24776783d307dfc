#pragma once
// The band across the top of the sheet on which the banner is painted.
#include <QWidget>

namespace zelfw {

class zelCFWSheet;

class HeaderBand : public QWidget {
  Q_OBJECT
 public:
  explicit HeaderBand(zelCFWSheet* sheet);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  zelCFWSheet* sheet_;
};

}  // namespace zelfw
