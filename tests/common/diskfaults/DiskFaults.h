#pragma once

#include <QString>
#include <QStringList>

// Disk faults injected into this process: while a Scope lives, one kind of file call on
// descriptors of files under a folder fails with a chosen errno, as a failing disk, a full
// disk or a network file system would make it fail. The calls are replaced for the whole
// test executable, Qt's included, by linking the orv_diskfaults object library into it;
// every other call goes through unchanged.
namespace DiskFaults {

enum class Call {
    write,     // the data is refused (ENOSPC: the disk is full)
    fdatasync, // a file's data cannot be flushed
    fsync,     // a file or folder cannot be flushed (folders are flushed with fsync)
    close      // the close reports a late error, as network file systems do
};

class Scope {
public:
    Scope(const QString& folder, Call call, int error);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// The paths of the descriptors whose calls failed since the last Scope began.
QStringList failedPaths();

// True when the replaced calls are in effect for calls made from inside Qt, so that a test
// without them cannot pass by accident.
bool inEffect();

QString callName(Call call);

} // namespace DiskFaults
