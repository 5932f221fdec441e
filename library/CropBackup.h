#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Which photo a crop backup belongs to. A backup is only ever put back over the photo this
// program left when it last edited it: the backup carries the SHA-256 and size of that
// photo, renewed by every later edit, and a photo that no longer matches (a new photo under
// a reused name, one changed by another program) does not get it.
//
// The record is an extended attribute of the backup, which goes wherever the backup is moved.
// Where the file system keeps none, or has no room for it beside the attributes the backup
// took from the photo, it is a small file in the program's data folder, keyed by
// what the backup and the photo hold, not where they are, so that it stays true when their
// folder is renamed or moved and another file later put at the backup's path does not inherit
// it. Records of older versions, kept there by the backup's path, are still read. Blocking;
// called with the photo locked.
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

    // Records that the backup at `backupPath` belongs to the photo `photo` now is, and, given
    // `stillAlso`, still to that one too: an edit records the photo it is about to write
    // before it writes it, so that the backup belongs to the photo whether or not the write
    // lands. False (with the reason) when neither the attribute nor the data folder could
    // keep it.
    static bool record(const QString& backupPath, const Fingerprint& photo,
                       QString* error = nullptr,
                       const std::optional<Fingerprint>& stillAlso = std::nullopt);
    // True when the photo at `photoPath` matches the backup's record, or is byte for byte
    // the backup itself; `photo`, when given, receives the photo's fingerprint.
    static bool belongsTo(const QString& backupPath, const QString& photoPath,
                          std::optional<Fingerprint>* photo = nullptr);
    // Drops what the data folder keeps of the backup as the original of `photo` (none: of
    // whatever photo a record by its path names); call while the backup is still there, once
    // it is to go or no longer belongs to that photo.
    static void forget(const QString& backupPath,
                       const std::optional<Fingerprint>& photo = std::nullopt);
    // The same for the photo at `photoPath`, which is read only where the data folder keeps
    // the record: a backup with its own attribute needs no look at the photo.
    static void forget(const QString& backupPath, const QString& photoPath);

    // Renames the backup to a free name beside it ("__a.jpg (1).bak"), never over another
    // file, and drops its record by path. The new path, or none (with the reason).
    static std::optional<QString> setAside(const QString& backupPath, QString* error = nullptr);
    // Renames a backup set aside back to `backupPath`, never over another file. False (with
    // the reason) when it stays where it is.
    static bool putBack(const QString& asidePath, const QString& backupPath,
                        QString* error = nullptr);
};
