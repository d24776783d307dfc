#pragma once
// The wizard's own buttons and Qt's stock texts in the program's language.
// Qt ships catalogs (qtbase_<code>.qm) for most of the languages the
// program speaks; for the others the wizard buttons get texts of our own.
#include <QTranslator>

#include <cstdint>

class QWizard;

namespace zelfw {

class QtTranslations {
 public:
  // Installs Qt's catalog for lang_id's primary language, when the language
  // is one of the program's and Qt has one; English installs nothing.
  explicit QtTranslations(uint16_t lang_id);
  ~QtTranslations();
  QtTranslations(const QtTranslations&) = delete;
  QtTranslations& operator=(const QtTranslations&) = delete;

  // Gives the wizard's buttons the language's texts where Qt's catalog
  // cannot; call once the wizard is built.
  void ApplyTo(QWizard& wizard) const;

  bool CatalogInstalled() const { return installed_; }

 private:
  uint16_t primary_;
  QTranslator translator_;
  bool installed_ = false;
};

}  // namespace zelfw
