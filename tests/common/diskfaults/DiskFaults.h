#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>
#include <functional>

// Disk faults injected into this process: while a Scope lives, one kind of file call on
// descriptors of files under a folder fails with a chosen errno, as a failing disk, a full
// disk or a network file system would make it fail, or kills the process there, as a crash
// or a kill at that moment would. Scopes of different calls may be nested (on one folder),
// so that a file system without unnamed files can also fail a write. The calls are replaced for the
// whole test executable, Qt's included, by linking the orv_diskfaults object library into it; every
// other call goes through unchanged.
namespace DiskFaults {

enum class Call {
    write,       // the data is refused (ENOSPC: the disk is full)
    fdatasync,   // a file's data cannot be flushed
    fsync,       // a file or folder cannot be flushed (folders are flushed with fsync)
    close,       // the close reports a late error, as network file systems do
    openUnnamed, // open(O_TMPFILE) in the folder: EOPNOTSUPP where the file system has none
    setxattr,    // fsetxattr: ENOTSUP where the file system keeps no extended attributes
    link,        // link() and linkat() to a new name in the folder
    rename       // rename() to a name in the folder
};

// Given as a Scope's error: the call kills the process with SIGKILL instead of failing.
inline constexpr int killProcess = -9;

class Scope {
public:
    Scope(const QString& folder, Call call, int error);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Call m_call;
};

// A file system with fewer features than the one the tests run on, in `folder` while it lives:
// without unnamed files (open(O_TMPFILE) fails with EOPNOTSUPP), without extended attributes
// (ENOTSUP) or without hard links (EPERM), as each is missing somewhere.
struct Features {
    bool unnamedFiles = true;
    bool extendedAttributes = true;
    bool hardLinks = true;
};

class FeatureScope {
public:
    FeatureScope(const QString& folder, Features features);

private:
    std::vector<std::unique_ptr<Scope>> m_scopes;
};

// Another program acting at a chosen moment: while a Hook lives, `action` runs once, on the
// calling thread, just before the first such call on a descriptor of a file under `folder`
// goes through. The call itself then goes on as usual.
class Hook {
public:
    Hook(const QString& folder, Call call, std::function<void()> action);
    ~Hook();
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    bool ran() const;
};

// The paths of the descriptors whose calls failed since the last Scope began.
QStringList failedPaths();

// True when the replaced calls are in effect for calls made from inside Qt, so that a test
// without them cannot pass by accident.
bool inEffect();

QString callName(Call call);

// Runs a copy of this test executable with `environment` ("NAME=value") added to its own and
// waits for it; true when the copy died by SIGKILL, as one stopped by killProcess does.
bool copyIsKilled(const QStringList& environment);

} // namespace DiskFaults
