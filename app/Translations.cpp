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

// The interface says "folder" throughout, Qt's file dialogs "directory": these of their texts
// are given the program's word, with Qt's own keys, so the program's catalogue wins over Qt's.
[[maybe_unused]] constexpr const char* kFileDialogTexts[] = {
    QT_TRANSLATE_NOOP("QFileDialog", "Find Directory"),
    QT_TRANSLATE_NOOP("QFileDialog", "Directory:"),
    QT_TRANSLATE_NOOP("QFileDialog", "Directories"),
    QT_TRANSLATE_NOOP("QFileDialog", "Parent Directory"),
    QT_TRANSLATE_NOOP("QFileDialog", "Go to the parent directory"),
    QT_TRANSLATE_NOOP("QFileDialog", "Could not delete directory."),
    QT_TRANSLATE_NOOP("QFileDialog", "%1\nDirectory not found.\nPlease verify the correct "
                                     "directory name was given."),
};

} // namespace

Translations::Translations(bool chinese)
{
    // Qt's own texts (the folder panel, standard dialog buttons) in the same language.
    if (chinese && m_qt.load(QStringLiteral("qtbase_zh_CN"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qtInstalled = QCoreApplication::installTranslator(&m_qt);
    // Installed last, so it is asked first: it holds the program's words for a few of Qt's
    // texts.
    const QString own = chinese ? QStringLiteral("orvanta_zh_CN") : QStringLiteral("orvanta_en");
    if (m_program.load(own, orv::resourceDirectory() + QStringLiteral("/translations")))
        m_programInstalled = QCoreApplication::installTranslator(&m_program);
}

Translations::~Translations()
{
    if (m_qtInstalled)
        QCoreApplication::removeTranslator(&m_qt);
    if (m_programInstalled)
        QCoreApplication::removeTranslator(&m_program);
}
