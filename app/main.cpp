#include "app/OrvantaApp.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvanta");
    QApplication::setApplicationName("Orvanta");
    // The program ends with its last main window, not with the settings or update window.
    QApplication::setQuitOnLastWindowClosed(false);

    QTranslator translator;
    if (translator.load(QLocale(), QStringLiteral("orvanta"), QStringLiteral("_"),
                        orv::resourceDirectory() + QStringLiteral("/translations")))
        QApplication::installTranslator(&translator);

    OrvantaApp orvanta;
    QObject::connect(&orvanta, &OrvantaApp::lastMainWindowClosed, &app, &QApplication::quit);
    orvanta.openMainWindow();
    return app.exec();
}
