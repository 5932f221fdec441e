#pragma once

#include <QString>
#include <QVariant>
#include <sqlite3.h>
#include <vector>

class SqliteDatabase;

// Owns one compiled statement and finalizes it when it goes away. Parameters are bound
// by position from 1; texts and BLOBs are copied by SQLite.
class SqliteStatement {
public:
    SqliteStatement() = default;
    // Compiles `sql`; check `isValid()` (the connection holds the error message).
    SqliteStatement(const SqliteDatabase& db, const char* sql);
    SqliteStatement(const SqliteDatabase& db, const QString& sql);
    ~SqliteStatement() { finalize(); }
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    void finalize();
    void reset();

    void bindText(int index, const QString& text);
    void bindNull(int index);
    void bindInt(int index, int value);
    void bindInt64(int index, qint64 value);
    void bindDouble(int index, double value);
    // Binds a text, a whole number, a floating-point number, a BLOB (QByteArray) or a null
    // value.
    void bindValue(int index, const QVariant& value);
    // Binds a column of `source`'s current row as it is, whatever its type.
    void bindColumn(int index, const SqliteStatement& source, int column);
    // Packs the floats as little-endian 32-bit values; an empty list binds a zero-length
    // BLOB (not NULL), which NOT NULL columns accept.
    void bindVector(int index, const std::vector<float>& vector);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();

    bool isNull(int column) const;
    int columnBytes(int column) const;
    // The column's UTF-8 text and BLOB bytes as SQLite holds them, valid until the next
    // step; no copy is made.
    QUtf8StringView columnUtf8(int column) const;
    const void* columnBlob(int column) const;
    // A NULL cell reads as a null QString.
    QString columnText(int column) const;
    int columnInt(int column) const;
    qint64 columnInt64(int column) const;
    // A text, whole-number or floating-point cell as such; a null value for NULL and BLOBs.
    QVariant columnValue(int column) const;
    // The whole BLOB as floats: byte length / 4 elements, any remainder ignored.
    std::vector<float> columnVector(int column) const;
    // The first `count` floats of the BLOB; empty when the BLOB is shorter.
    std::vector<float> columnVector(int column, int count) const;
    // The same as columnVector(column), into `out`, whose memory is reused from row to row.
    void columnVectorInto(int column, std::vector<float>& out) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
};
