#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct ReleaseNotes {
    QString title;
    QStringList features;
    QStringList improvements;

    bool operator==(const ReleaseNotes&) const = default;
};

// The update server's answer. Every field is required except the release notes.
struct UpdateInfo {
    QString status;
    QString currentVersion;
    QString latestVersion;
    QString latestBuild;
    bool needsUpdate = false;
    bool forceUpdate = false;
    QString updatePriority;
    QString releaseDate;
    QString downloadUrl;
    std::optional<ReleaseNotes> releaseNotes;
    QString timestamp;

    bool operator==(const UpdateInfo&) const = default;

    // Strict decoding: the body must be a JSON object holding every required key with
    // exactly the JSON type expected; unknown keys are ignored. "release_notes" may be
    // absent or null, but when present it must be a complete object.
    static std::optional<UpdateInfo> decode(const QByteArray& json);
};
