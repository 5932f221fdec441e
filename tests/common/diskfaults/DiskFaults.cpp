#include "DiskFaults.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> g_call{-1};
std::atomic<int> g_error{0};
std::mutex g_mutex;
std::string g_folder;              // guarded by g_mutex
std::vector<std::string> g_failed; // guarded by g_mutex

template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Whether this call on `fd` is to fail; records the descriptor's path when it is.
bool shouldFail(DiskFaults::Call call, int fd)
{
    if (g_call.load(std::memory_order_acquire) != int(call) || fd < 0)
        return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    const std::string path(target, size_t(length));
    std::lock_guard lock(g_mutex);
    if (g_folder.empty() ||
        (path != g_folder && path.compare(0, g_folder.size() + 1, g_folder + "/") != 0))
        return false;
    g_failed.push_back(path);
    return true;
}

int failWithError()
{
    errno = g_error.load();
    return -1;
}

} // namespace

// Exported even where the build hides symbols by default, so that calls from Qt and the
// other shared libraries bind to them too.
#define ORV_REPLACED __attribute__((visibility("default")))

extern "C" {

ORV_REPLACED ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (shouldFail(DiskFaults::Call::write, fd))
        return failWithError();
    return real(fd, data, size);
}

ORV_REPLACED int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    if (shouldFail(DiskFaults::Call::fdatasync, fd))
        return failWithError();
    return real(fd);
}

ORV_REPLACED int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (shouldFail(DiskFaults::Call::fsync, fd))
        return failWithError();
    return real(fd);
}

ORV_REPLACED int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    // The descriptor is released all the same, as the system does.
    const bool fail = shouldFail(DiskFaults::Call::close, fd);
    const int result = real(fd);
    return fail ? failWithError() : result;
}

} // extern "C"

namespace DiskFaults {

Scope::Scope(const QString& folder, Call call, int error)
{
    {
        std::lock_guard lock(g_mutex);
        // Descriptors name their files by canonical paths.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        g_folder = QFile::encodeName(canonical.isEmpty() ? folder : canonical).toStdString();
        while (g_folder.size() > 1 && g_folder.back() == '/')
            g_folder.pop_back();
        g_failed.clear();
    }
    g_error.store(error);
    g_call.store(int(call), std::memory_order_release);
}

Scope::~Scope()
{
    g_call.store(-1, std::memory_order_release);
}

QStringList failedPaths()
{
    std::lock_guard lock(g_mutex);
    QStringList paths;
    for (const std::string& path : g_failed)
        paths << QFile::decodeName(QByteArray::fromStdString(path));
    return paths;
}

bool inEffect()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    QFile file(dir.filePath("probe"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Scope fault(dir.path(), Call::write, ENOSPC);
    file.write("probe");
    return !file.flush() && !failedPaths().isEmpty();
}

QString callName(Call call)
{
    switch (call) {
    case Call::write:
        return QStringLiteral("write");
    case Call::fdatasync:
        return QStringLiteral("fdatasync");
    case Call::fsync:
        return QStringLiteral("fsync");
    case Call::close:
        return QStringLiteral("close");
    }
    return {};
}

} // namespace DiskFaults
