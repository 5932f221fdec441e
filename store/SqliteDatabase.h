#pragma once

#include <QString>
#include <chrono>
#include <sqlite3.h>

// Owns one SQLite connection and closes it when it goes away. Every statement made on
// the connection must be finalized before the connection is closed or reset.
//
// Another copy of the program may use the same file: a statement that meets its lock waits
// for it (up to busyWait(), less once waitShouldGiveUp() says so) before it fails with
// SQLITE_BUSY. No connection opens a database, journal or log that is not a regular file.
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase() { close(); }
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens (creating when missing) the file read-write. On failure the connection is
    // closed again and `errorMessage` holds SQLite's reason; when the file or one SQLite
    // keeps beside it is not a regular file, irregularFile() names it.
    bool open(const QString& path, QString* errorMessage);
    // Opens the file for reading only, taking no locks and ignoring any journal beside it,
    // so that reading never changes the file: for a damaged file that nothing else uses.
    bool openUntouched(const QString& path, QString* errorMessage);
    // Opens the file for reading only, for one thread: it locks and reads the file as
    // any reader does, without the connection's own mutex.
    bool openForReading(const QString& path, QString* errorMessage);
    void close();

    sqlite3* get() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }

    // SQLite's message for the last failure on this connection, or a fixed text when
    // there is no connection at all.
    QString errorMessage() const;
    // The system's error number (errno) behind the last failed open, 0 when none is known.
    int openSystemError() const { return m_openSystemError; }
    // The file found not to be a regular file by the last failed open, or empty.
    const QString& irregularFile() const { return m_irregularFile; }
    // SQLite's extended result code of the last failure on this connection.
    int errorCode() const { return m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN; }
    // Whether the last failure on this connection came from a damaged file, or from a file
    // that is not a database at all.
    bool reportsDamage() const { return isDamage(errorCode()); }
    static bool isDamage(int resultCode);
    // Whether the failure was another connection's lock that outlasted the wait for it.
    bool reportsBusy() const { return isBusy(errorCode()); }
    static bool isBusy(int resultCode);

    // How long a statement waits for another connection's lock.
    static std::chrono::milliseconds busyWait();
    static void setBusyWaitForTesting(std::chrono::milliseconds wait);

    // Runs one or more statements that return no rows.
    bool exec(const char* sql, QString* errorMessage);

    int changes() const { return m_db ? sqlite3_changes(m_db) : 0; }

private:
    bool openWith(const QByteArray& name, int flags, QString* errorMessage);
    static int waitWhileBusy(void* self, int attempt);

    sqlite3* m_db = nullptr;
    int m_openSystemError = 0;
    QString m_irregularFile;
    std::chrono::steady_clock::time_point m_busySince;
};
