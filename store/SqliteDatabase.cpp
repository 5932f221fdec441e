#include "store/SqliteDatabase.h"

namespace {

QString noConnectionMessage()
{
    return QString::fromUtf8(sqlite3_errstr(SQLITE_CANTOPEN));
}

} // namespace

bool SqliteDatabase::open(const QString& path, QString* errorMessage)
{
    close();
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open(path.toUtf8().constData(), &handle);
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
