#pragma once

#include "library/FailureCause.h"
#include "library/ImageTransform.h"
#include "library/RestoreResult.h"

#include <QImage>
#include <QString>
#include <optional>

// The file side of editing one photo in place: the crop backup beside it, reading it
// upright, writing the edited picture back, restoring from the backup. Every step prints
// its console line. Blocking; callers run it on a worker, one edit per file at a time.
class PhotoEditor {
public:
    // replacedUnsynced: the edited file stands in place of the photo, but the disk did not
    // confirm the rename. It is reported as a failure, yet the thumbnail must follow the file.
    enum class Outcome { written, refused, failed, replacedUnsynced };

    // What an edit did, and why it did not write the photo (none after `written`, and
    // sometimes none for a refusal of the format).
    struct EditResult {
        Outcome outcome = Outcome::failed;
        FailureCause cause;
        bool operator==(Outcome other) const { return outcome == other; }
        bool operator==(const EditResult&) const = default;
    };

    // Whether a file's picture can be edited at all, by its name alone, so that menus can
    // ask on the GUI thread: a video is no picture, and a format nothing here can encode
    // cannot be written back.
    enum class EditSupport { editable, video, unwritableFormat };
    static EditSupport editSupport(const QString& path);

    using RestoreResult = ::RestoreResult;

    // "__" + file name + ".bak" in the photo's folder.
    static QString backupPath(const QString& photoPath);

    // Applies `transform` to the photo and writes it back under its own name. A format
    // that cannot be written back as it is, a photo the user may not change (writeAccess)
    // and a damaged picture are refused before anything is touched. Like a restore, it
    // first sweeps the temporaries that an interrupted write left in the folder.
    static EditResult transformFile(const QString& photoPath, const ImageTransform& transform);

    // Why the user may not rewrite the photo: it is write-protected, or its folder (where the
    // new file and the backup are made) is not writable for them. None when they may, and
    // when the photo is missing (the edit reports that itself). Asks the system, which
    // follows symbolic links as the write does; cheap enough for the GUI thread.
    static FailureCause writeAccess(const QString& photoPath);

    // True when a backup exists afterwards; an existing backup is never replaced.
    static bool createBackupForCrop(const QString& photoPath, FailureCause* cause = nullptr);
    // Copies the backup over the photo (the photo stays whole until the copy is complete),
    // then, once the copy is on the disk, deletes the backup. A photo the user may not
    // change is refused untouched.
    static RestoreResult restoreFromBackup(const QString& photoPath);
    // True when no backup remains.
    static bool deleteBackup(const QString& photoPath);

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
    // here (camera raw, GIF, PSD...), any file holding several pictures, an animated PNG
    // or WebP, a BMP with transparency.
    static bool canEditInPlace(const QString& photoPath);
};
