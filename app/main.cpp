#include "app/OrvantaApp.h"
#include "app/Translations.h"
#include "engine/predefined/PredefinedTags.h"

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

    return OrvantaApp::runUntilLastWindowCloses({});
}
