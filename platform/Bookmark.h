#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orv {

// A saved reference to a folder the user chose, kept across runs in the user defaults.
// The data is "orvanta-bookmark:1\n" followed by the folder's absolute path in UTF-8.
class Bookmark {
public:
    // Why a bookmark did not resolve to a usable folder.
    enum class Failure {
        None,
        Malformed,  // not bookmark data of ours
        FolderGone, // the folder's parent exists, the folder itself does not
        Unavailable // the parent is missing or unreadable too, as with an unmounted drive
    };

    struct Resolution {
        QString path; // the folder's absolute path, also when resolution failed
        Failure failure = Failure::None;
        QString error; // description of the failure, empty on success

        bool ok() const { return failure == Failure::None; }
    };

    // Bookmark data for an existing folder; no value (and `error` set) otherwise.
    static std::optional<QByteArray> create(const QString& folderPath, QString* error = nullptr);

    // Turns bookmark data back into the folder's path; fails when it is no longer a folder.
    static Resolution resolve(const QByteArray& data);

    // True when the folder may be read by this process.
    static bool startAccess(const QString& folderPath);

    // The path a bookmark names, without looking at the disk; empty for foreign data.
    static QString storedPath(const QByteArray& data);

    static QByteArray header() { return QByteArrayLiteral("orvanta-bookmark:1\n"); }
};

} // namespace orv
