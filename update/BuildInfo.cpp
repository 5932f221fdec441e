/*
 * Supplies the build-time version, build number and update server URL from compile-time macros,
 * with "1.0.0" and "1" used when the version or build macro expands to an empty string.
 */
#include "update/BuildInfo.h"

std::pair<QString, QString> versionAndBuildOrDefaults(const QString& version, const QString& build)
{
    return {version.isEmpty() ? QStringLiteral("1.0.0") : version,
            build.isEmpty() ? QStringLiteral("1") : build};
}

std::pair<QString, QString> appVersionAndBuild()
{
    return versionAndBuildOrDefaults(QStringLiteral(ORVANTA_VERSION),
                                     QStringLiteral(ORVANTA_BUILD_NUMBER));
}

QString updateServerBaseURL()
{
    return QStringLiteral(ORVANTA_UPDATE_BASE_URL);
}
