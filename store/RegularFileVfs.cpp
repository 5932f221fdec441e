#include "store/RegularFileVfs.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>

namespace {

// Whether the file at `path` exists and is something other than a regular file, looked at
// without following a link: SQLite hands over the database's name with its links resolved.
bool isIrregular(const char* path)
{
    struct stat info;
    return ::lstat(path, &info) == 0 && !S_ISREG(info.st_mode);
}

sqlite3_vfs g_vfs;
sqlite3_vfs* g_system = nullptr;

int openRegularOnly(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    if (name) {
        bool refused = isIrregular(name);
        // The shared memory of a write-ahead log is mapped without passing through here;
        // it is looked at when its log is opened, which comes first.
        if (!refused && (flags & SQLITE_OPEN_WAL)) {
            std::string shm(name);
            if (shm.size() > 4 && shm.compare(shm.size() - 4, 4, "-wal") == 0)
                refused = isIrregular((shm.substr(0, shm.size() - 4) + "-shm").c_str());
        }
        if (refused) {
            // SQLite keeps the system's error of a failed open, and reports this one.
            errno = EINVAL;
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
    }
    return g_system->xOpen(g_system, name, file, flags, outFlags);
}

} // namespace

const char* regularFileVfsName()
{
    static std::once_flag registered;
    static bool usable = false;
    std::call_once(registered, [] {
        g_system = sqlite3_vfs_find(nullptr);
        if (!g_system)
            return;
        g_vfs = *g_system;
        g_vfs.zName = "orvanta-regular-files";
        g_vfs.pNext = nullptr;
        g_vfs.xOpen = openRegularOnly;
        usable = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    // Without it, SQLite's own VFS still opens every regular file as before.
    return usable ? g_vfs.zName : nullptr;
}

QString firstIrregularDatabaseFile(const QString& databaseFile)
{
    struct stat info;
    // The database may be a link; SQLite then keeps its journals beside what it leads to.
    if (::stat(QFile::encodeName(databaseFile).constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return databaseFile;
    const QString canonical = QFileInfo(databaseFile).canonicalFilePath();
    const QString resolved = canonical.isEmpty() ? databaseFile : canonical;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString companion = resolved + QLatin1String(suffix);
        if (isIrregular(QFile::encodeName(companion).constData()))
            return companion;
    }
    return {};
}
