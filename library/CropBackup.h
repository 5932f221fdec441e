#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Which photo a crop backup belongs to. A backup is only ever put back over the photo this
// program left when it last edited it: the backup carries the SHA-256 and size of that
// photo, renewed by every later edit, and a photo that no longer matches (a new photo under
// a reused name, one changed by another program) does not get it.
//
// The record is an extended attribute of the backup. Where the file system keeps none it
// is a small file in the program's data folder, named for the backup's path, which holds
// the backup's identity too, so that another file later put at that path does not inherit
// it. Blocking; called with the photo locked.
class CropBackup {
public:
    struct Fingerprint {
        QByteArray sha256;
        qint64 size = 0;
        bool operator==(const Fingerprint&) const = default;
    };
    static Fingerprint fingerprintOf(const QByteArray& bytes);
    // None when the file cannot be read.
    static std::optional<Fingerprint> fingerprintOfFile(const QString& path);

    // Records that the backup at `backupPath` belongs to the photo `photo` now is. False
    // (with the reason) when neither the attribute nor the data folder could keep it.
    static bool record(const QString& backupPath, const Fingerprint& photo,
                       QString* error = nullptr);
    // True when the photo at `photoPath` matches the backup's record, or is byte for byte
    // the backup itself.
    static bool belongsTo(const QString& backupPath, const QString& photoPath);
    // Drops a record kept in the data folder; call once the backup is gone or moved.
    static void forget(const QString& backupPath);

    // Renames the backup to a free name beside it ("__a.jpg (1).bak"), never over another
    // file, and drops its record. The new path, or none (with the reason).
    static std::optional<QString> setAside(const QString& backupPath, QString* error = nullptr);
};
