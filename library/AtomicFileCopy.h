#pragma once

#include <QString>

// Copies a file so that the target is either left as it was or holds the complete copy:
// the bytes go to a temporary file beside the target, which is renamed over it at the end.
class AtomicFileCopy {
public:
    // On failure `error` holds the reason and the target is untouched.
    static bool copy(const QString& sourcePath, const QString& targetPath,
                     QString* error = nullptr);
};
