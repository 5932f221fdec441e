#pragma once

#include "library/CropBackup.h"
#include "library/FailureCause.h"
#include "library/ImageTransform.h"
#include "library/RestoreResult.h"

#include <QImage>
#include <QString>
#include <optional>

namespace orv {
class FileLock;
}

// The file side of editing one photo in place: the crop backup beside it, reading it
// upright, writing the edited picture back, restoring from the backup. Every step prints
// its console line. Blocking; callers run it on a worker. Each edit, restore and backup
// deletion holds the photo's FileLock, so that two copies of the program take turns, and
// refuses to write over a photo that another program changed after it was read.
class PhotoEditor {
public:
    // replacedUnsynced: the edited file stands in place of the photo, but the disk did not
    // confirm the rename. It is reported as a failure, yet the thumbnail must follow the file.
    enum class Outcome { written, refused, failed, replacedUnsynced };

    // What an edit did, and why it did not write the photo (none after `written`).
    struct EditResult {
        Outcome outcome = Outcome::failed;
        FailureCause cause;
        bool operator==(Outcome other) const { return outcome == other; }
        bool operator==(const EditResult&) const = default;
    };

    // Whether a file's picture can be edited at all: a video (by its name) is no picture, a
    // photo's file that holds none (a movie, unknown data) has nothing to edit, a format
    // nothing here can encode cannot be written back, and a JPEG coded in a way the decoder
    // cannot read (12-bit, lossless, hierarchical) cannot be read to be edited. A photo goes
    // by what it holds, told from its first bytes and a JPEG's header, so that menus can ask
    // on the GUI thread; a file that cannot be looked into goes by its name.
    enum class EditSupport { editable, video, unwritableFormat, notAPicture, undecodableCoding };
    static EditSupport editSupport(const QString& path);
    // The name of the picture format the file holds, for the user ("JPEG", "GIF", "camera
    // raw", "12-bit JPEG"...); its extension in capitals when nothing here tells.
    static QString heldFormatName(const QString& path);

    using RestoreResult = ::RestoreResult;

    // "__" + file name + ".bak" in the photo's folder.
    static QString backupPath(const QString& photoPath);

    // Applies `transform` to the photo and writes it back under its own name. A format
    // that cannot be written back as it is, a JPEG coding the decoder cannot read, a photo
    // the user may not change (writeAccess) and a damaged picture are refused before
    // anything is touched. A crop that fails after making its backup takes that backup away
    // again, and puts back one it set aside: the folder is left as it was. Like a restore,
    // it first sweeps the temporaries that an interrupted write left in the folder.
    static EditResult transformFile(const QString& photoPath, const ImageTransform& transform);

    // Why the user may not rewrite the photo: it is write-protected, its folder (where the
    // new file and the backup are made) is not writable for them, the folder is sticky and
    // neither it nor the photo is theirs, or the new file would not keep the photo's owner
    // and group (it is not theirs, or is in a group they are not in, and they may not give
    // files away), which would hand the photo to them. None when they may, and
    // when the photo is missing (the edit reports that itself). Asks the system, which
    // follows symbolic links as the write does; cheap enough for the GUI thread.
    static FailureCause writeAccess(const QString& photoPath);

    // What createBackupForCrop changed in the photo's folder, so that a crop that then
    // fails can leave the folder as it found it.
    struct NewBackup {
        // The photo's content the backup made by this call holds; none when it made none.
        std::optional<CropBackup::Fingerprint> original;
        // Where a backup that was not the photo's was moved to; empty when none was.
        QString setAside;
    };
    // True when a backup of this photo exists afterwards. A backup of this photo is never
    // replaced; one that belongs to another (see CropBackup) is set aside under a free name
    // and a new one made. The caller holds the photo's lock.
    // `photo` receives the fingerprint of the photo the backup belongs to, and `made` what
    // was made and moved, even when it fails. A new backup is made only when its record can
    // be kept (CropBackup::record); otherwise none is left and the cause is
    // `backupNotRecorded`.
    static bool createBackupForCrop(const QString& photoPath, FailureCause* cause = nullptr,
                                    std::optional<CropBackup::Fingerprint>* photo = nullptr,
                                    NewBackup* made = nullptr);
    // Copies the backup over the photo (the photo stays whole until the copy is complete),
    // then, once the copy is on the disk, deletes the backup. A photo the user may not
    // change is refused untouched, and so is a backup that does not belong to the photo as
    // it is now.
    static RestoreResult restoreFromBackup(const QString& photoPath);
    // True when no backup remains. deleteBackupLocked() is for a caller holding the lock.
    static bool deleteBackup(const QString& photoPath);
    static bool deleteBackupLocked(const QString& photoPath);

    // The photo decoded and turned upright by its orientation, as the viewer shows it.
    static std::optional<QImage> readUpright(const QString& photoPath);
    // The part of the upright photo that `uprightRect` keeps. Where Qt's readers decode the
    // file only that part of the stored picture is decoded, which is most of a crop's time;
    // other files are decoded whole and cut. None when the file cannot be read (`unreadable`
    // is then set) or the rectangle keeps no pixel.
    static std::optional<QImage> readUprightPart(const QString& photoPath,
                                                 const QRectF& normalisedRect,
                                                 bool* unreadable = nullptr);
    // False for files whose content cannot survive a rewrite: formats without an encoder
    // here (camera raw, GIF, PSD...), a JPEG coding the decoder cannot read, any file
    // holding several pictures, an animated PNG or WebP, a BMP with transparency.
    static bool canEditInPlace(const QString& photoPath);

private:
    // One edit of one photo, phase by phase (PhotoEditorTransform.cpp).
    class TransformRun;

    // Why a file's content cannot be written back as it is: the console line (before the
    // photo's path) and the cause.
    struct ContentRefusal {
        QString line;
        FailureCause cause;
    };
    static std::optional<ContentRefusal> contentRefusal(const QString& photoPath);
    // The console line of an edit or restore that the user's rights refuse.
    static void logAccessRefusal(const FailureCause& cause, const QString& photoPath);
    static FailureCause changedByAnotherProgram();
    static void logUnrecordedBackup(const QString& backup, const QString& error);
    static void recordBackupOwner(const QString& photoPath,
                                  const std::optional<CropBackup::Fingerprint>& photo);
    static void logLockFailure(const orv::FileLock& lock, const QString& photoPath);
    // Deletes the backup file, once its records are forgotten.
    static bool removeBackup(const QString& backup);
    // Undoes what createBackupForCrop did for a crop that then failed: the backup it made
    // goes, with its records (those of the photo it holds and of `edited`, the new file an
    // edit recorded before its write failed), while it still holds that photo; the backup
    // it set aside goes back under its name. The caller holds the photo's lock.
    static void undoNewBackup(const QString& photoPath, const NewBackup& made,
                              const std::optional<CropBackup::Fingerprint>& edited);
    // Whether a backup lies under the photo's backup name and holds the photo's original.
    struct BackupOwnership {
        bool exists = false;
        bool own = false;
        std::optional<CropBackup::Fingerprint> photo;
    };
    static BackupOwnership backupOwnership(const QString& photoPath);
};
