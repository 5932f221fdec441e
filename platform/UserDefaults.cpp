#include "platform/UserDefaults.h"

#include "platform/ContentSniffer.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace orv::UserDefaults {

namespace {

const QString kOrganization = QStringLiteral("Orvanta");
const QString kApplication = QStringLiteral("Orvanta");

// What QSettings reads for the organisation and application, in each configuration folder
// (the user's first): the application's file with its lock file, and the organisation's.
QStringList settingsFiles()
{
    QStringList files;
    for (const QString& folder :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        const QString application = folder + QLatin1Char('/') + kOrganization + QLatin1Char('/') +
                                    kApplication + QStringLiteral(".conf");
        files << application << application + QStringLiteral(".lock")
              << folder + QLatin1Char('/') + kOrganization + QStringLiteral(".conf");
    }
    return files;
}

} // namespace

QString irregularFile()
{
    for (const QString& file : settingsFiles()) {
        const QFileInfo info(file);
        if (info.exists() && !ContentSniffer::isRegularFile(file))
            return file;
    }
    return {};
}

std::unique_ptr<QSettings> open()
{
    if (irregularFile().isEmpty())
        return std::make_unique<QSettings>(kOrganization, kApplication);
    // Settings changed during the run still read back until it ends; the folder goes with it.
    static const QTemporaryDir ownFolder;
    return std::make_unique<QSettings>(ownFolder.filePath(QStringLiteral("settings.conf")),
                                       QSettings::IniFormat);
}

} // namespace orv::UserDefaults
