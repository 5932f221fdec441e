#include "store/SqliteDatabase.h"

#include <QUrl>

namespace {

QString noConnectionMessage()
{
    return QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
}

} // namespace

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
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &handle, flags, nullptr);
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
    return true;
}

void SqliteDatabase::close()
{
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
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
