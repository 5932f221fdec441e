/*
 * Replaces a few C library file calls in the whole process with wrappers that can fail a call,
 * kill the process, or run a test's action first, each then forwarding to the next definition that
 * dlsym(RTLD_NEXT) finds. Scope stores an error code per call in g_errors and the folder in
 * g_folder, and FeatureScope builds Scopes for missing file system features. A wrapper resolves
 * its descriptor through /proc/self/fd, or its target path through realpath, and fails only when
 * that path lies in the folder; each such path is recorded for failedPaths. Hook arms one action
 * for one call under a folder and disarms it before it runs, so it runs at most once. The atomics
 * let every wrapper skip the lock while nothing is armed.
 */
#include "DiskFaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Relies on rename being the last enumerator of Call, which gives one slot per call.
constexpr int kCalls = int(DiskFaults::Call::rename) + 1;
// The error each call fails with while its Scope lives; 0 when it is not replaced.
std::atomic<int> g_errors[kCalls] = {};
// One mutex guards both the Scope state and the Hook state below.
std::mutex g_mutex;
std::string g_folder;              // guarded by g_mutex
std::vector<std::string> g_failed; // guarded by g_mutex

template <typename F> F next(const char* name)
{
    // Finds the definition that would have been used without these replacements, so a wrapper can
    // forward to it. Each wrapper keeps it in a function-local static after the first call.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool active(DiskFaults::Call call)
{
    // A nonzero error means the call is armed. The check takes no lock, so an unarmed call costs
    // one atomic load.
    return g_errors[int(call)].load(std::memory_order_acquire) != 0;
}

// Whether `path` (canonical) lies in the folder; records it when it does.
bool recordIfInFolder(const std::string& path)
{
    std::lock_guard lock(g_mutex);
    // An empty folder matches nothing. Otherwise the path must be the folder itself or lie under
    // it; comparing against the folder plus "/" keeps "/tmp/ab" from matching the folder "/tmp/a".
    if (g_folder.empty() ||
        (path != g_folder && path.compare(0, g_folder.size() + 1, g_folder + "/") != 0))
        return false;
    // Every matching call is recorded, repeats included, until the next Scope clears the list.
    g_failed.push_back(path);
    return true;
}

// Whether this call on `fd` is to fail; records the descriptor's path when it is.
bool shouldFail(DiskFaults::Call call, int fd)
{
    if (!active(call) || fd < 0)
        return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // The descriptor's link in /proc gives its canonical path. If readlink fails, the call is left
    // alone. One byte is held back, and the returned length sizes the string, since readlink does
    // not terminate it.
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    return recordIfInFolder(std::string(target, size_t(length)));
}

// The same for a call on a path: the folder itself, or a name in the folder when
// `inParent` is set.
bool shouldFailAt(DiskFaults::Call call, const char* path, bool inParent)
{
    if (!active(call) || !path)
        return false;
    std::string folder(path);
    // The new name of a link or rename need not exist yet, so its parent folder is resolved
    // instead: "/data/new" gives "/data", "new" gives ".", and "/x" gives "/".
    if (inParent) {
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".")
                 : slash == 0               ? std::string("/")
                                            : folder.substr(0, slash);
    }
    char resolved[PATH_MAX];
    // realpath fails on a folder that does not exist, and then the call goes through.
    if (!::realpath(folder.c_str(), resolved))
        return false;
    return recordIfInFolder(resolved);
}

int failWithError(DiskFaults::Call call)
{
    const int error = g_errors[int(call)].load();
    // SIGKILL cannot be caught, so the process ends right here, as a crash would end it. Any other
    // value becomes errno, with the usual -1 result.
    if (error == DiskFaults::killProcess)
        ::raise(SIGKILL);
    errno = error;
    return -1;
}

bool isUnnamedOpen(int flags)
{
    // O_TMPFILE carries the O_DIRECTORY bit as well, so all of its bits must be present, not just
    // any one of them.
    return (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t modeArgument(int flags, va_list arguments)
{
    // The third argument exists only when O_CREAT or O_TMPFILE is given. It is read as int because
    // a mode_t passed through the ellipsis arrives promoted.
    return (flags & O_CREAT) || isUnnamedOpen(flags) ? mode_t(va_arg(arguments, int)) : 0;
}

// The one-shot action of a Hook: what runs, on which call, under which folder.
std::atomic<int> g_hookCall{-1};
std::string g_hookFolder;           // guarded by g_mutex
std::function<void()> g_hookAction; // guarded by g_mutex
// Set after the action has run and reset by each new Hook; ran() reads it.
std::atomic<bool> g_hookRan{false};

std::string canonicalFolder(const QString& folder)
{
    // Descriptors name their files by canonical paths.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // A folder that does not exist has an empty canonical path and is then kept as given.
    std::string path = QFile::encodeName(canonical.isEmpty() ? folder : canonical).toStdString();
    // Trailing slashes are dropped except on the root, so "/tmp/a/" becomes "/tmp/a" and the
    // prefix test adds back exactly one slash.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Runs the hook's action, once, when this call on `fd` is the one it waits for.
void runHook(DiskFaults::Call call, int fd)
{
    // This first check takes no lock, so calls with no hook skip the readlink. It is repeated
    // under the lock because another thread may have taken the hook in the meantime.
    if (g_hookCall.load(std::memory_order_acquire) != int(call) || fd < 0)
        return;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return;
    const std::string path(target, size_t(length));
    std::function<void()> action;
    {
        std::lock_guard lock(g_mutex);
        // Only files under the folder match, not the folder itself.
        if (g_hookCall.load() != int(call) ||
            path.compare(0, g_hookFolder.size() + 1, g_hookFolder + "/") != 0)
            return;
        // Disarming the hook and taking the action under the lock lets only one thread get it. The
        // action runs outside the lock because its own file calls come back through these
        // wrappers, which take the same mutex.
        g_hookCall.store(-1);
        action = std::exchange(g_hookAction, nullptr);
    }
    if (action)
        action();
    // Set even when the action was empty.
    g_hookRan.store(true);
}

// open() and open64() alike: an unnamed temporary fails where the test asks for it.
int openUnlessFailing(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode)
{
    // Only unnamed opens are checked, against the path given to open; for O_TMPFILE that path is
    // the folder.
    if (isUnnamedOpen(flags) && shouldFailAt(DiskFaults::Call::openUnnamed, path, false))
        return failWithError(DiskFaults::Call::openUnnamed);
    return real(path, flags, mode);
}

} // namespace

// Exported even where the build hides symbols by default, so that calls from Qt and the
// other shared libraries bind to them too.
#define ORV_REPLACED __attribute__((visibility("default")))

extern "C" {

ORV_REPLACED ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    // The hook runs before the fault is decided, so an action also runs on a call that then fails.
    runHook(DiskFaults::Call::write, fd);
    if (shouldFail(DiskFaults::Call::write, fd))
        return failWithError(DiskFaults::Call::write);
    return real(fd, data, size);
}

ORV_REPLACED int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    runHook(DiskFaults::Call::fdatasync, fd);
    if (shouldFail(DiskFaults::Call::fdatasync, fd))
        return failWithError(DiskFaults::Call::fdatasync);
    return real(fd);
}

ORV_REPLACED int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    runHook(DiskFaults::Call::fsync, fd);
    if (shouldFail(DiskFaults::Call::fsync, fd))
        return failWithError(DiskFaults::Call::fsync);
    return real(fd);
}

ORV_REPLACED int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    runHook(DiskFaults::Call::close, fd);
    // The descriptor is released all the same, as the system does.
    const bool fail = shouldFail(DiskFaults::Call::close, fd);
    const int result = real(fd);
    // errno is set after the real close has run, so the descriptor is already gone when the error
    // or the kill comes.
    return fail ? failWithError(DiskFaults::Call::close) : result;
}

ORV_REPLACED int open(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    // The optional mode is read here, where the ellipsis is, and passed on explicitly, because a
    // va_list cannot be forwarded into a variadic call.
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openUnlessFailing(real, path, flags, mode);
}

ORV_REPLACED int open64(const char* path, int flags, ...)
{
    // Replaced as well, so that callers bound to open64 instead of open meet the same rule.
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return openUnlessFailing(real, path, flags, mode);
}

ORV_REPLACED int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    // This wrapper runs no hook; only a fault can be armed on it.
    if (shouldFail(DiskFaults::Call::setxattr, fd))
        return failWithError(DiskFaults::Call::setxattr);
    return real(fd, name, value, size, flags);
}

ORV_REPLACED int link(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("link");
    // The parent folder of the new name decides, not where the source file is.
    if (shouldFailAt(DiskFaults::Call::link, to, true))
        return failWithError(DiskFaults::Call::link);
    return real(from, to);
}

ORV_REPLACED int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    // Only a target that is absolute or relative to the working folder can be resolved from its
    // text alone. A name relative to another descriptor goes straight through.
    if ((toFolder == AT_FDCWD || (to && to[0] == '/')) &&
        shouldFailAt(DiskFaults::Call::link, to, true))
        return failWithError(DiskFaults::Call::link);
    return real(fromFolder, from, toFolder, to, flags);
}

ORV_REPLACED int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    // Checked by the folder of its target, the same way as link.
    if (shouldFailAt(DiskFaults::Call::rename, to, true))
        return failWithError(DiskFaults::Call::rename);
    return real(from, to);
}

} // extern "C"

namespace DiskFaults {

Scope::Scope(const QString& folder, Call call, int error)
{
    {
        // The folder is set and the failed list cleared before the error is stored, so a wrapper
        // that sees the call armed already finds the new folder. A later Scope replaces the folder
        // for every armed call, so nested scopes share one folder.
        std::lock_guard lock(g_mutex);
        // Descriptors name their files by canonical paths.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        g_folder = QFile::encodeName(canonical.isEmpty() ? folder : canonical).toStdString();
        while (g_folder.size() > 1 && g_folder.back() == '/')
            g_folder.pop_back();
        g_failed.clear();
    }
    m_call = call;
    g_errors[int(call)].store(error, std::memory_order_release);
}

Scope::~Scope()
{
    // Disarms only its own call. The folder and the failed list stay, so failedPaths can still be
    // read after the scope has ended.
    g_errors[int(m_call)].store(0, std::memory_order_release);
}

FeatureScope::FeatureScope(const QString& folder, Features features)
{
    // Each missing feature arms its own Scope with the errno that such a file system gives. When
    // the FeatureScope ends, the vector destroys them and so disarms each one. With all features
    // present, nothing is armed.
    if (!features.unnamedFiles)
        m_scopes.push_back(std::make_unique<Scope>(folder, Call::openUnnamed, EOPNOTSUPP));
    if (!features.extendedAttributes)
        m_scopes.push_back(std::make_unique<Scope>(folder, Call::setxattr, ENOTSUP));
    if (!features.hardLinks)
        m_scopes.push_back(std::make_unique<Scope>(folder, Call::link, EPERM));
}

Hook::Hook(const QString& folder, Call call, std::function<void()> action)
{
    std::lock_guard lock(g_mutex);
    g_hookFolder = canonicalFolder(folder);
    g_hookAction = std::move(action);
    g_hookRan.store(false);
    // The call is stored last, with release order, after the folder and action are in place, so
    // runHook never finds the call armed with the state of an earlier hook.
    g_hookCall.store(int(call), std::memory_order_release);
}

Hook::~Hook()
{
    std::lock_guard lock(g_mutex);
    // Clears an action that never ran. Doing it under the lock keeps runHook from taking the
    // action at the same moment.
    g_hookCall.store(-1, std::memory_order_release);
    g_hookAction = nullptr;
}

bool Hook::ran() const
{
    return g_hookRan.load();
}

QStringList failedPaths()
{
    std::lock_guard lock(g_mutex);
    QStringList paths;
    // Decoded with the file name encoding, the reverse of the encodeName used by Scope.
    for (const std::string& path : g_failed)
        paths << QFile::decodeName(QByteArray::fromStdString(path));
    return paths;
}

bool inEffect()
{
    // Writes to a fresh temporary file through QFile while ENOSPC is armed on its folder. When the
    // wrappers catch Qt's writes, the flush fails and the file's path is recorded; when they do
    // not, the flush succeeds and the result is false. An unusable temporary folder or file also
    // gives false.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    QFile file(dir.filePath("probe"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Scope fault(dir.path(), Call::write, ENOSPC);
    // QFile buffers the bytes, so the system write happens only at flush.
    file.write("probe");
    return !file.flush() && !failedPaths().isEmpty();
}

QString callName(Call call)
{
    // Each call is named after the system call it replaces; open also shows its flag.
    switch (call) {
    case Call::write:
        return QStringLiteral("write");
    case Call::fdatasync:
        return QStringLiteral("fdatasync");
    case Call::fsync:
        return QStringLiteral("fsync");
    case Call::close:
        return QStringLiteral("close");
    case Call::openUnnamed:
        return QStringLiteral("open(O_TMPFILE)");
    case Call::setxattr:
        return QStringLiteral("fsetxattr");
    case Call::link:
        return QStringLiteral("link");
    case Call::rename:
        return QStringLiteral("rename");
    }
    return {};
}

} // namespace DiskFaults

bool DiskFaults::copyIsKilled(const QStringList& environment)
{
    QProcess copy;
    QProcessEnvironment added = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first '=', so "A=b=c" sets A to "b=c", and an entry with no '='
    // sets its name to an empty value.
    for (const QString& entry : environment)
        added.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    copy.setProcessEnvironment(added);
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    // The copy starts with no arguments, so the added variables are all that set it apart from
    // this run. Its output is forwarded to this process.
    copy.start(QCoreApplication::applicationFilePath(), {});
    // A copy that is still running after 60 seconds, or that never started, counts as not killed.
    if (!copy.waitForFinished(60000))
        return false;
    // Qt reports a death by signal as CrashExit with the signal number as the exit code, so both
    // must match.
    return copy.exitStatus() == QProcess::CrashExit && copy.exitCode() == SIGKILL;
}
