#include "store/SqliteDatabase.h"

#include "platform/Dispatch.h"
#include "store/RegularFileVfs.h"

#include <QUrl>
#include <algorithm>
#include <atomic>
#include <thread>

namespace {

QString noConnectionMessage()
{
    return QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
}

// Another copy's write holds its lock for a disk sync or two; a whole folder's rows, or a
// recovery's, for seconds.
std::atomic<long long> g_busyWaitMs{5000};

} // namespace

std::chrono::milliseconds SqliteDatabase::busyWait()
{
    return std::chrono::milliseconds(g_busyWaitMs.load());
}

void SqliteDatabase::setBusyWaitForTesting(std::chrono::milliseconds wait)
{
    g_busyWaitMs = wait.count();
}

bool SqliteDatabase::open(const QString& path, QString* errorMessage)
{
    return openWith(path.toUtf8(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, errorMessage);
}

bool SqliteDatabase::openUntouched(const QString& path, QString* errorMessage)
{
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?mode=ro&immutable=1";
    return openWith(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, errorMessage);
}

bool SqliteDatabase::openForReading(const QString& path, QString* errorMessage)
{
    return openWith(path.toUtf8(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, errorMessage);
}

bool SqliteDatabase::openWith(const QByteArray& name, int flags, QString* errorMessage)
{
    close();
    m_openSystemError = 0;
    m_irregularFile.clear();
    // A journal left as a pipe would stop the first statement for good: refuse at once, with
    // the file named. The VFS refuses one that turns up later.
    if (!(flags & SQLITE_OPEN_URI)) {
        m_irregularFile = firstIrregularDatabaseFile(QString::fromUtf8(name));
        if (!m_irregularFile.isEmpty()) {
            if (errorMessage)
                *errorMessage = m_irregularFile + QStringLiteral(" is not a regular file");
            return false;
        }
    }
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &handle, flags, regularFileVfsName());
    m_openSystemError = rc != SQLITE_OK && handle ? sqlite3_system_errno(handle) : 0;
    if (rc != SQLITE_OK) {
        if (errorMessage)
            *errorMessage = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                   : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite hands back a handle even when the open fails; it must still be closed.
        sqlite3_close(handle);
        return false;
    }
    m_db = handle;
    if (!(flags & SQLITE_OPEN_URI))
        sqlite3_busy_handler(m_db, &SqliteDatabase::waitWhileBusy, this);
    return true;
}

int SqliteDatabase::waitWhileBusy(void* self, int attempt)
{
    auto* db = static_cast<SqliteDatabase*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0)
        db->m_busySince = now;
    if (now - db->m_busySince >= busyWait() || orv::waitShouldGiveUp(db->m_busySince))
        return 0;
    // Short naps first: most locks of another copy last a disk sync.
    const auto nap = std::chrono::milliseconds(std::clamp(attempt + 1, 1, 25) * 2);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(nap, busyWait() - (now - db->m_busySince)));
    return 1;
}

void SqliteDatabase::close()
{
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

bool SqliteDatabase::isBusy(int resultCode)
{
    const int primary = resultCode & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool SqliteDatabase::isDamage(int resultCode)
{
    // Extended codes (SQLITE_CORRUPT_INDEX...) carry their primary code in the low byte.
    const int primary = resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString SqliteDatabase::errorMessage() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : noConnectionMessage();
}

bool SqliteDatabase::exec(const char* sql, QString* errorMessage)
{
    if (!m_db) {
        if (errorMessage)
            *errorMessage = noConnectionMessage();
        return false;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && errorMessage)
        *errorMessage = message ? QString::fromUtf8(message) : this->errorMessage();
    sqlite3_free(message);
    return rc == SQLITE_OK;
}
