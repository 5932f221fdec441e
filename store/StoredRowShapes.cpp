/*
 * Decides, table by table, which salvaged rows are fit to keep: storedRowShapes pairs each table's
 * column names with a check that turns a row of scanned values into values to bind, or rejects it.
 * The checks share small readers that accept only UTF-8 text without NUL bytes, absolute paths,
 * finite numbers and vector BLOBs whose length agrees with their dim.
 */
#include "store/StoredRowShapes.h"

#include <QStringDecoder>
#include <cmath>
#include <cstring>

namespace {

std::optional<QString> textOf(const ScannedValue& value)
{
    // A NUL byte or invalid UTF-8 rejects the cell instead of keeping replacement characters; the
    // stateless decoder reads each cell's bytes on their own.
    if (value.type != ScannedValue::Type::Text || value.bytes.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(value.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> nonEmptyText(const ScannedValue& value)
{
    std::optional<QString> text = textOf(value);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// Every path the store keeps is absolute.
std::optional<QString> pathOf(const ScannedValue& value)
{
    std::optional<QString> path = textOf(value);
    if (!path || !path->startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

std::optional<double> numberOf(const ScannedValue& value)
{
    // SQLite keeps a whole-numbered REAL as an integer in the file.
    if (value.type == ScannedValue::Type::Real && std::isfinite(value.real))
        return value.real;
    // An INTEGER cell counts as a number too: 42 reads back as 42.0.
    if (value.type == ScannedValue::Type::Integer)
        return static_cast<double>(value.integer);
    return std::nullopt;
}

// A vector BLOB and its element count agree, and every element is a finite float.
bool vectorMatches(const ScannedValue& vector, const ScannedValue& dim)
{
    // dim 3 needs exactly 12 bytes; a 13-byte BLOB, a dim of 0 or a non-integer dim rejects the
    // row.
    if (vector.type != ScannedValue::Type::Blob || dim.type != ScannedValue::Type::Integer ||
        dim.integer <= 0 || vector.bytes.size() != dim.integer * 4)
        return false;
    for (qsizetype at = 0; at < vector.bytes.size(); at += 4) {
        quint32 bits = 0;
        // Builds the value from the highest byte down, so the first byte is the lowest, the
        // little-endian order, on any machine; one NaN or infinity rejects the whole vector.
        for (int i = 3; i >= 0; --i)
            bits = (bits << 8) | static_cast<uchar>(vector.bytes[at + i]);
        float element = 0;
        std::memcpy(&element, &bits, sizeof element);
        if (!std::isfinite(element))
            return false;
    }
    return true;
}

std::optional<QVariantList> tagRow(const QList<ScannedValue>& values)
{
    if (values.size() != 2)
        return std::nullopt;
    const std::optional<QString> path = pathOf(values[0]);
    const std::optional<QString> tag = nonEmptyText(values[1]);
    if (!path || !tag)
        return std::nullopt;
    return QVariantList{*path, *tag};
}

std::optional<QVariantList> ratingRow(const QList<ScannedValue>& values)
{
    // Only INTEGER ratings from 1 to 5 are kept; 0, 6, a REAL or a text cell rejects the row.
    if (values.size() != 2 || values[1].type != ScannedValue::Type::Integer ||
        values[1].integer < 1 || values[1].integer > 5)
        return std::nullopt;
    const std::optional<QString> path = pathOf(values[0]);
    if (!path)
        return std::nullopt;
    return QVariantList{*path, values[1].integer};
}

std::optional<QVariantList> imageRow(const QList<ScannedValue>& values)
{
    if (values.size() != 5 || !vectorMatches(values[2], values[3]))
        return std::nullopt;
    const std::optional<QString> path = pathOf(values[0]);
    const std::optional<double> mtime = numberOf(values[4]);
    if (!path || !mtime)
        return std::nullopt;
    QVariant thumbnail;
    // A NULL thumbnail stays an invalid QVariant; any other cell must be valid text, though unlike
    // path it may be empty or relative.
    if (values[1].type != ScannedValue::Type::Null) {
        const std::optional<QString> thumbnailPath = textOf(values[1]);
        if (!thumbnailPath)
            return std::nullopt;
        thumbnail = *thumbnailPath;
    }
    // The order follows the images column list in storedRowShapes; the vector's bytes pass through
    // unchanged.
    return QVariantList{*path, thumbnail, values[2].bytes, values[3].integer, *mtime};
}

std::optional<QVariantList> tagVectorRow(const QList<ScannedValue>& values)
{
    if (values.size() != 4 || !vectorMatches(values[1], values[2]))
        return std::nullopt;
    const std::optional<QString> tag = nonEmptyText(values[0]);
    const std::optional<double> created = numberOf(values[3]);
    if (!tag || !created)
        return std::nullopt;
    return QVariantList{*tag, values[1].bytes, values[2].integer, *created};
}

} // namespace

QList<DatabaseSalvage::RowShape> storedRowShapes()
{
    // Each entry's column names are in the order its check reads values by index, so reordering
    // one without the other misaligns every row.
    return {{"image_tags", {"path", "tag"}, tagRow},
            {"image_ratings", {"path", "rating"}, ratingRow},
            {"images", {"path", "thumbnail_path", "vector", "dim", "mtime"}, imageRow},
            {"tag_vectors", {"tag", "vector", "dim", "created_time"}, tagVectorRow}};
}
