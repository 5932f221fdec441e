#include "app/OrvantaApp.h"
#include "app/Translations.h"
#include "engine/predefined/PredefinedTags.h"
#include "platform/Dispatch.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Orvanta");
    QApplication::setApplicationName("Orvanta");
    // The program ends with its last main window, not with the settings or update window.
    QApplication::setQuitOnLastWindowClosed(false);

    // One language at a time: Chinese for a Chinese locale, English for every other, also
    // where the texts in the code are Chinese.
    const Translations translations(isChineseLanguage());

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
