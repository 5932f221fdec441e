/*
 * Wraps one compiled SQLite statement: the constructors compile SQL against an open connection,
 * the bind methods fill its positional parameters, step() runs it, and the column readers decode
 * the current row. Float vectors go through copyLittleEndian both when bound and when read back,
 * so the BLOBs hold little-endian 32-bit values on any machine. A statement that failed to compile
 * holds no handle, and step() then returns SQLITE_MISUSE instead of calling SQLite.
 */
#include "store/SqliteStatement.h"

#include "store/SqliteDatabase.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

// Each element takes 4 bytes in the BLOB; the byte counts below (bytes / 4, 4LL * count) rely on
// this.
static_assert(sizeof(float) == 4, "vectors are stored as 32-bit floats");

// The file format is little-endian whatever the machine; on a little-endian machine the
// floats go in and out of the BLOB with one memcpy.
void copyLittleEndian(const void* from, void* to, std::size_t bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, from, bytes);
    } else {
        const auto* src = static_cast<const unsigned char*>(from);
        auto* dst = static_cast<unsigned char*>(to);
        // Reverses the bytes of each 4-byte float; every caller passes a whole multiple of 4, so
        // no remainder is left behind.
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
            dst[i] = src[i + 3];
            dst[i + 1] = src[i + 2];
            dst[i + 2] = src[i + 1];
            dst[i + 3] = src[i];
        }
    }
}

} // namespace

SqliteStatement::SqliteStatement(const SqliteDatabase& db, const char* sql)
{
    // With no open connection nothing is compiled and m_stmt stays null; a failed compile also
    // leaves it null, so isValid() is false either way.
    if (db)
        sqlite3_prepare_v2(db.get(), sql, -1, &m_stmt, nullptr);
}

SqliteStatement::SqliteStatement(const SqliteDatabase& db, const QString& sql)
    : SqliteStatement(db, sql.toUtf8().constData())
{
}

// Takes the handle and leaves the source empty, so only one object ever finalizes it.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    // A self-move is skipped: finalizing first would destroy the very handle about to be taken.
    if (this != &other) {
        finalize();
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

void SqliteStatement::finalize()
{
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

void SqliteStatement::reset()
{
    // Rewinds the statement for another run and drops every bound value, so a parameter not bound
    // again reads as NULL.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

void SqliteStatement::bindText(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, since utf8 is freed when this
    // method ends.
    sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()),
                      SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_stmt, index);
}

void SqliteStatement::bindInt(int index, int value)
{
    sqlite3_bind_int(m_stmt, index, value);
}

void SqliteStatement::bindInt64(int index, qint64 value)
{
    sqlite3_bind_int64(m_stmt, index, value);
}

void SqliteStatement::bindValue(int index, const QVariant& value)
{
    // Only these four types are bound as themselves; any other type binds NULL.
    switch (value.typeId()) {
    case QMetaType::QString:
        bindText(index, value.toString());
        break;
    case QMetaType::LongLong:
        bindInt64(index, value.toLongLong());
        break;
    case QMetaType::Double:
        bindDouble(index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(m_stmt, index, bytes.constData(),
                            static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        bindNull(index);
        break;
    }
}

void SqliteStatement::bindColumn(int index, const SqliteStatement& source, int column)
{
    sqlite3_bind_value(m_stmt, index, sqlite3_column_value(source.m_stmt, column));
}

void SqliteStatement::bindDouble(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
}

void SqliteStatement::bindVector(int index, const std::vector<float>& vector)
{
    if (vector.empty()) {
        sqlite3_bind_zeroblob(m_stmt, index, 0);
        return;
    }
    const std::size_t bytes = vector.size() * sizeof(float);
    // On a little-endian machine the floats' memory is already in file order and SQLite copies it
    // directly; elsewhere a swapped copy is built first, e.g. 3 floats give a 12-byte packed
    // buffer.
    if constexpr (std::endian::native == std::endian::little) {
        sqlite3_bind_blob64(m_stmt, index, vector.data(), bytes, SQLITE_TRANSIENT);
    } else {
        std::vector<unsigned char> packed(bytes);
        copyLittleEndian(vector.data(), packed.data(), bytes);
        sqlite3_bind_blob64(m_stmt, index, packed.data(), bytes, SQLITE_TRANSIENT);
    }
}

int SqliteStatement::step()
{
    return m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int SqliteStatement::columnBytes(int column) const
{
    return sqlite3_column_bytes(m_stmt, column);
}

QUtf8StringView SqliteStatement::columnUtf8(int column) const
{
    // A NULL cell gives a null pointer and an empty view; the byte count is read after the text so
    // it measures the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return {};
    return QUtf8StringView(text, sqlite3_column_bytes(m_stmt, column));
}

const void* SqliteStatement::columnBlob(int column) const
{
    return sqlite3_column_blob(m_stmt, column);
}

QString SqliteStatement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return {};
    // Unlike columnUtf8, the bytes are copied, so the QString outlives the next step.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

int SqliteStatement::columnInt(int column) const
{
    return sqlite3_column_int(m_stmt, column);
}

qint64 SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QVariant SqliteStatement::columnValue(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_TEXT:
        return columnText(column);
    case SQLITE_INTEGER:
        return columnInt64(column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, column);
    default:
        return {};
    }
}

std::vector<float> SqliteStatement::columnVector(int column) const
{
    std::vector<float> vector;
    columnVectorInto(column, vector);
    return vector;
}

void SqliteStatement::columnVectorInto(int column, std::vector<float>& out) const
{
    const void* blob = sqlite3_column_blob(m_stmt, column);
    const int bytes = sqlite3_column_bytes(m_stmt, column);
    // NULL, empty and 1-to-3-byte BLOBs give an empty list; a 10-byte BLOB gives 2 floats (10 /
    // 4), its last 2 bytes left out.
    if (!blob || bytes < 4) {
        out.clear();
        return;
    }
    out.resize(static_cast<std::size_t>(bytes) / 4);
    copyLittleEndian(blob, out.data(), out.size() * 4);
}

std::vector<float> SqliteStatement::columnVector(int column, int count) const
{
    const void* blob = sqlite3_column_blob(m_stmt, column);
    const int bytes = sqlite3_column_bytes(m_stmt, column);
    // The length is compared in 64 bits so 4 * count cannot overflow; with count 3, a BLOB of 12
    // bytes or more yields 3 floats and one of 11 yields none.
    if (!blob || count < 1 || static_cast<long long>(bytes) < 4LL * count)
        return {};
    std::vector<float> vector(static_cast<std::size_t>(count));
    copyLittleEndian(blob, vector.data(), vector.size() * 4);
    return vector;
}
