/*
 * Installs the bundled English translation from resources unless the system language is Russian; a
 * failed load leaves the Russian captions.
 */
#include "ui/qt/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

bool install_translation(QCoreApplication& app) {
    if (QLocale::system().language() == QLocale::Russian) return false;
    auto* english = new QTranslator(&app);
    if (!english->load(":/i18n/zel_en.qm")) {
        delete english;
        return false;
    }
    app.installTranslator(english);
    return true;
}
