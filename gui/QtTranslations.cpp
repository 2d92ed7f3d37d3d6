/*
 * Loads Qt's three catalogues for Brazilian Portuguese from Qt's translations folder and installs
 * each one. A catalogue that is missing is logged and skipped. The destructor removes every
 * catalogue that was installed.
 */
#include "gui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "foundation/Logger.h"

QtTranslations::QtTranslations() {
    // The program speaks Portuguese whatever the user's locale, so the
    // catalogues are chosen by name, not by the system's language.
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    for (const char* catalogue : {"qtbase", "qtdeclarative", "qtquickcontrols"}) {
        auto translator = std::make_unique<QTranslator>();
        // QTranslator tries names such as qtbase_pt_BR.qm first, then the shorter forms of the
        // locale.
        if (!translator->load(brazil, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) {
            velko::logError(std::string("Qt translation ") + catalogue + "_pt_BR not found in " + folder.toStdString(),
                            velko::sourceFileStem(__FILE__), __LINE__);
            continue;
        }
        // Only installed translators are kept, so installed() counts just these. A translator that
        // fails to install is freed when its loop pass ends.
        if (QCoreApplication::installTranslator(translator.get())) translators_.push_back(std::move(translator));
    }
}

QtTranslations::~QtTranslations() {
    // Each translator is removed before its unique_ptr frees it, so the application never keeps a
    // freed one.
    for (const auto& translator : translators_) QCoreApplication::removeTranslator(translator.get());
}
