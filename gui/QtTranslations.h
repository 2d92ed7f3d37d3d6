#pragma once

#include <memory>
#include <vector>

class QTranslator;

// Qt's own texts in Brazilian Portuguese, the language of every screen: the
// file dialogs ("Salvar", "Cancelar", "Nome do arquivo:", ...) and the
// controls' menus. Made right after the application object, which must
// outlive it; the catalogues stay installed while the object lives.
class QtTranslations {
public:
    QtTranslations();
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // How many of Qt's catalogues were found and installed.
    int installed() const { return static_cast<int>(translators_.size()); }

private:
    std::vector<std::unique_ptr<QTranslator>> translators_;
};
