#include "app/Translations.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace {

// Qt's file dialogs name a folder's type, and the root folder, through the icon provider,
// whose texts Qt's Chinese catalogue does not hold; translated here with Qt's own keys.
struct QtText {
    const char* source;
    const char* comment;
};
[[maybe_unused]] constexpr QtText kFolderType =
    QT_TRANSLATE_NOOP3("QAbstractFileIconProvider", "Folder", "All other platforms");
[[maybe_unused]] constexpr const char* kDriveType =
    QT_TRANSLATE_NOOP("QAbstractFileIconProvider", "Drive");

} // namespace

Translations::Translations(bool chinese)
{
    const QString own = chinese ? QStringLiteral("orvanta_zh_CN") : QStringLiteral("orvanta_en");
    if (m_program.load(own, orv::resourceDirectory() + QStringLiteral("/translations")))
        m_programInstalled = QCoreApplication::installTranslator(&m_program);
    // Qt's own texts (the folder panel, standard dialog buttons) in the same language.
    if (chinese && m_qt.load(QStringLiteral("qtbase_zh_CN"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qtInstalled = QCoreApplication::installTranslator(&m_qt);
}

Translations::~Translations()
{
    if (m_qtInstalled)
        QCoreApplication::removeTranslator(&m_qt);
    if (m_programInstalled)
        QCoreApplication::removeTranslator(&m_program);
}
