#pragma once

#include <QString>
#include <sqlite3.h>

// Owns one SQLite connection and closes it when it goes away. Every statement made on
// the connection must be finalized before the connection is closed or reset.
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase() { close(); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens (creating when missing) the file read-write. On failure the connection is
    // closed again and `errorMessage` holds SQLite's reason.
    bool open(const QString& path, QString* errorMessage);
    void close();

    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

    // SQLite's message for the last failure on this connection, or a fixed text when
    // there is no connection at all.
    QString errorMessage() const;

    // Runs one or more statements that return no rows.
    bool exec(const char* sql, QString* errorMessage);

    int changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

private:
    sqlite3* m_db = nullptr;
};
