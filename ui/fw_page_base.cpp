/*
 * Stacks a fixed-height spacer over a stretching body layout, so making room for the header band
 * only resizes the spacer, and funnels Qt's show and hide events into OnShowWindow once the base
 * class has handled them.
 */
#include "ui/fw_page_base.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/fw_sheet.h"

namespace zelfw {

zelFWPageBase::zelFWPageBase(QWidget* parent) : QWizardPage(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  header_space_ = new QWidget(this);
  header_space_->setFixedHeight(0);
  outer->addWidget(header_space_);
  body_ = new QVBoxLayout;
  outer->addLayout(body_, 1);
}

// Null while the page belongs to no wizard, as during its own construction.
zelCFWSheet* zelFWPageBase::Sheet() const { return qobject_cast<zelCFWSheet*>(wizard()); }

void zelFWPageBase::SetHeaderSpace(int pixels) { header_space_->setFixedHeight(std::max(pixels, 0)); }

QString zelFWPageBase::ControlName(int id) { return QStringLiteral("ctl%1").arg(id); }

void zelFWPageBase::NameControl(QWidget* control, int id) { control->setObjectName(ControlName(id)); }

void zelFWPageBase::showEvent(QShowEvent* event) {
  QWizardPage::showEvent(event);
  OnShowWindow(true);
}

void zelFWPageBase::hideEvent(QHideEvent* event) {
  QWizardPage::hideEvent(event);
  OnShowWindow(false);
}

}  // namespace zelfw
