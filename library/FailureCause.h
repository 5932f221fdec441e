#pragma once

#include <QString>

// Why a file the user owns was not changed or written, as the alerts name it in plain
// words. `detail` keeps the system's or the decoder's own words ("No space left on
// device"), for the console and for causes that have no words of their own.
// New kinds go at the end, each with its plain words in viewer/FailureText.
struct FailureCause {
    enum class Kind {
        none,
        writeProtected,    // the user may not change the file itself
        folderNotWritable, // the user may not create, replace or remove files in its folder
        damaged,           // the picture data is cut short or corrupt
        diskFull,
        ioError, // the disk failed a read or a write
        other,
        changedByAnotherProgram, // the photo changed between our read and our write
        backupNotOwned,          // the crop backup is not the original of the photo as it is now
        notAFile,                // a device, a pipe or a folder where a file was expected
        unwritableContent,       // the file holds a format (`detail` names it) that cannot be
                                 // written back, whatever its name says
        indexedPictures,         // a further picture found through an index that cannot be edited
                                 // with the photo (`detail` says why)
        notOwnerInStickyFolder,  // a sticky folder lets only the photo's owner replace it
        backupNotRecorded,       // which photo a crop backup belongs to could not be recorded
        fileGone,     // nothing is at the file's path any more (deleted, moved, drive not mounted)
        ownerNotKept, // a new file written by this user could not be given the photo's owner
                      // and group: the photo would become the user's
        noRoomForAttributes, // the file system has no room for the file's extended attributes
        notAPicture,         // a photo's file holds no picture (a movie, unknown data)
        unwritableFormat,    // a picture of a format or coding (`detail` names it) that cannot be
                             // written back without losing what it holds
        severalPictures,     // an animation or several pictures, of which one would be written
        undecodableCoding,   // a JPEG coded in a way (`detail` names it) the decoder cannot read
    };

    Kind kind = Kind::none;
    QString detail;

    // The cause of a failed system call. A permission error (EACCES, EPERM) is `permission`:
    // whoever calls knows whether the file or its folder was refused.
    static FailureCause fromErrno(int error, Kind permission = Kind::folderNotWritable);
    // The cause of a failed write: that of its system call's errno, or, for a failure no
    // system call made (`error` 0), `reason` as it is. `noRoomForAttributes`: the write
    // failed because the file's extended attributes or ACL did not fit, not the disk.
    static FailureCause ofWrite(int error, const QString& reason, bool noRoomForAttributes = false);

    explicit operator bool() const { return kind != Kind::none; }
    bool operator==(const FailureCause&) const = default;
};
