#pragma once

#include <QString>
#include <utility>

// The running application's version and build, baked in at build time. An empty
// setting falls back to "1.0.0" and "1".
std::pair<QString, QString> appVersionAndBuild();

// The fallback rule on its own, so it can be checked without rebuilding.
std::pair<QString, QString> versionAndBuildOrDefaults(const QString& version, const QString& build);

// The update server's base URL, a build-time setting the user cannot change.
QString updateServerBaseURL();
