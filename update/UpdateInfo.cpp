/*
 * Turns the update server's JSON body into an UpdateInfo and refuses the whole answer at the first
 * missing or mistyped field. Small typed readers each look up one key and write to their
 * out-parameter only when the JSON type matches. decode chains them with short-circuit ||, so the
 * first failure returns nullopt and the partly filled struct is dropped. Optional release notes
 * are decoded by the same rules once the required fields pass.
 */
#include "update/UpdateInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool readString(const QJsonObject& object, const char* key, QString& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readBool(const QJsonObject& object, const char* key, bool& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

// A non-string element fails the whole array: ["a", 1] leaves out holding only "a" and returns
// false, and the caller then drops the result.
bool readStringArray(const QJsonObject& object, const char* key, QStringList& out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isArray())
        return false;
    out.clear();
    for (const QJsonValue item : value.toArray()) {
        if (!item.isString())
            return false;
        out << item.toString();
    }
    return true;
}

std::optional<ReleaseNotes> decodeReleaseNotes(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    ReleaseNotes notes;
    if (!readString(object, "title", notes.title) ||
        !readStringArray(object, "features", notes.features) ||
        !readStringArray(object, "improvements", notes.improvements))
        return std::nullopt;
    return notes;
}

} // namespace

std::optional<UpdateInfo> UpdateInfo::decode(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A body with trailing garbage, or a top-level array instead of an object, is refused here
    // before any field is read.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    UpdateInfo info;
    if (!readString(object, "status", info.status) ||
        !readString(object, "current_version", info.currentVersion) ||
        !readString(object, "latest_version", info.latestVersion) ||
        !readString(object, "latest_build", info.latestBuild) ||
        !readBool(object, "needs_update", info.needsUpdate) ||
        !readBool(object, "force_update", info.forceUpdate) ||
        !readString(object, "update_priority", info.updatePriority) ||
        !readString(object, "release_date", info.releaseDate) ||
        !readString(object, "download_url", info.downloadUrl) ||
        !readString(object, "timestamp", info.timestamp))
        return std::nullopt;

    const QJsonValue notes = object.value(QLatin1String("release_notes"));
    // An absent key reads as undefined and JSON null as null, and both leave releaseNotes empty.
    // Any other value, even a string, must decode as a complete object or the whole answer is
    // refused.
    if (!notes.isUndefined() && !notes.isNull()) {
        info.releaseNotes = decodeReleaseNotes(notes);
        if (!info.releaseNotes)
            return std::nullopt;
    }
    return info;
}
