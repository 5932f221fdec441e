#include "app/OrvantaApp.h"
#include "engine/predefined/PredefinedTags.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvanta");
    QApplication::setApplicationName("Orvanta");
    // The program ends with its last main window, not with the settings or update window.
    QApplication::setQuitOnLastWindowClosed(false);

    // One language at a time: Chinese for a Chinese locale, English for every other, also
    // where the texts in the code are Chinese.
    const bool chinese = isChineseLanguage();
    QTranslator translator;
    if (translator.load(chinese ? QStringLiteral("orvanta_zh_CN") : QStringLiteral("orvanta_en"),
                        orv::resourceDirectory() + QStringLiteral("/translations")))
        QApplication::installTranslator(&translator);
    // Qt's own texts (the folder panel, standard dialog buttons) in the same language.
    QTranslator qtTranslator;
    if (chinese && qtTranslator.load(QStringLiteral("qtbase_zh_CN"),
                                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    int status = 0;
    {
        OrvantaApp orvanta;
        QObject::connect(&orvanta, &OrvantaApp::lastMainWindowClosed, &app, &QApplication::quit);
        orvanta.openMainWindow();
        status = app.exec();
    }
    // The windows and the library are gone and have ended their own work; what else is still
    // on the pools ends now, while the application object is there to take what it posts.
    orv::finishPoolWork();
    return status;
}
