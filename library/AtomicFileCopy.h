#pragma once

#include "library/FailureCause.h"
#include "platform/FileLock.h"

#include <QString>
#include <functional>
#include <optional>

// Copies a file so that the target is either left as it was or holds the complete copy, on
// the disk: the bytes go to a temporary file beside the target, which is synced and renamed
// over it at the end (AtomicFileWriter). A new target takes the source's mode and owner; a
// target that exists keeps its own. copy() also carries over the extended attributes and the
// ACL the same way (a crop backup takes the photo's, a restored photo keeps its own);
// copyAsNew() makes a new file that takes none of them, as an export is.
class AtomicFileCopy {
public:
    // On failure `error` holds the reason and the target is untouched, unless
    // `targetReplaced` says that the copy stands in its place but is not known to be on the
    // disk (the folder could not be synced after the rename). `cause` says why in kinds.
    // With `targetLock`, the lock held on the target: a target that is no longer the file
    // locked is left alone and `targetChanged` is set, and the lock passes to the copy
    // (AtomicFileWriter::guardTarget).
    static bool copy(const QString& sourcePath, const QString& targetPath, QString* error = nullptr,
                     bool* targetReplaced = nullptr, FailureCause* cause = nullptr,
                     orv::FileLock* targetLock = nullptr, bool* targetChanged = nullptr);
    // Copies to a new file, at the first free name among nameFor(0), nameFor(1), ...; the
    // name is taken only by the complete copy, and never from a file that exists. None on
    // failure, with the reason in `error` and `cause`; nothing of the copy is left then.
    static std::optional<QString> copyAsNew(const QString& sourcePath,
                                            const std::function<QString(qint64)>& nameFor,
                                            QString* error = nullptr,
                                            FailureCause* cause = nullptr);
};
