/*
 * Turns a failed call's errno into a cause kind with the strerror text as its detail. A failed
 * write checks for lack of room for extended attributes first, then its errno, then falls back to
 * its own reason.
 */
#include "library/FailureCause.h"

#include <cerrno>
#include <cstring>

FailureCause FailureCause::fromErrno(int error, Kind permission)
{
    const QString words = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case EACCES:
    case EPERM:
        return {permission, words};
    case EROFS: // nothing on that disk can be written, the folder included
        return {Kind::folderNotWritable, words};
    case ENOSPC:
    case EDQUOT:
        return {Kind::diskFull, words};
    case EIO:
        return {Kind::ioError, words};
    default:
        return {Kind::other, words};
    }
}

FailureCause FailureCause::ofWrite(int error, const QString& reason, bool noRoomForAttributes)
{
    if (noRoomForAttributes)
        return {Kind::noRoomForAttributes, reason};
    // With no errno, the caller's reason is kept as it is in an `other` cause rather than turned
    // into the strerror text of 0.
    return error != 0 ? fromErrno(error) : FailureCause{Kind::other, reason};
}
