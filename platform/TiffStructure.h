#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace orv {

// The directories of a TIFF file read as they stand, and a writer that lays a new file out
// from directories and data blocks. An entry keeps its value as the bytes the file holds, in
// the file's byte order, so that a tag nothing here understands is carried byte for byte.
// Classic TIFF and BigTIFF. Safe from any thread; prints nothing and never throws.
namespace TiffStructure {

enum Type : quint16 {
    typeByte = 1,
    typeAscii = 2,
    typeShort = 3,
    typeLong = 4,
    typeRational = 5,
    typeUndefined = 7,
    typeSRational = 10,
    typeIfd = 13,
    typeLong8 = 16,
    typeIfd8 = 18,
};

// The size of one value of `type`; 0 for a type not known here, whose entries cannot be
// carried since their size cannot be told.
int typeSize(quint16 type);

struct Format {
    bool bigEndian = false;
    bool bigTiff = false;

    qsizetype headerSize() const { return bigTiff ? 16 : 8; }
    qsizetype entrySize() const { return bigTiff ? 20 : 12; }
    // The bytes of a value that fit in the entry itself.
    qsizetype inlineSize() const { return bigTiff ? 8 : 4; }
    qsizetype tableSize(qsizetype entries) const
    {
        return bigTiff ? 8 + 20 * entries + 8 : 2 + 12 * entries + 4;
    }

    quint16 u16(const char* at) const;
    quint32 u32(const char* at) const;
    quint64 u64(const char* at) const;
    QByteArray bytes16(quint16 value) const;
    QByteArray bytes32(quint32 value) const;
    QByteArray bytes64(quint64 value) const;
};

struct Entry {
    quint16 tag = 0;
    quint16 type = 0;
    quint64 count = 0;
    QByteArray value; // the count values, in the file's byte order
    // Where the value stands in the file when it does not fit in the entry; -1 otherwise.
    qint64 valueAt = -1;
};

struct Directory {
    quint64 offset = 0;
    QList<Entry> entries; // in the file's order, one per tag
    quint64 next = 0;     // where the next directory starts; 0 when there is none

    const Entry* find(quint16 tag) const;
};

// The byte order and kind of the TIFF structure `file` starts with, and where its first
// directory is; none for a file that starts with no TIFF header.
struct Header {
    Format format;
    quint64 firstDirectory = 0;
};
std::optional<Header> header(QByteArrayView file);

// The directory at `offset`. None, with the reason in `error`, when it does not lie within
// the file. An entry of a type not known here, or whose value does not lie within the file,
// is left out and named in `skipped`.
std::optional<Directory> directory(QByteArrayView file, const Format& format, quint64 offset,
                                   QString* error = nullptr, QList<quint16>* skipped = nullptr);

// The entry's values as numbers, for the types that hold whole numbers (BYTE, SHORT, LONG,
// LONG8, IFD, IFD8); empty for the others.
QList<quint64> numbers(const Entry& entry, const Format& format);

// `values` as the bytes of an entry of `type` (SHORT, LONG, LONG8, IFD or IFD8); none when
// a value does not fit the type.
std::optional<QByteArray> encodeNumbers(const QList<quint64>& values, quint16 type,
                                        const Format& format);

// A new TIFF file of one picture, laid out from directories and data blocks. Directory 0 is
// the picture's; others are reached from entries that point at them (EXIF, GPS). Every
// directory's entries are written in ascending tag order, values and directories on word
// boundaries. An entry's value may be pinned to an offset: it is written exactly there, so
// that offsets counted from the file's start inside it stay true (a maker note); the rest
// of the file is laid out around it.
class Writer {
public:
    explicit Writer(const Format& format) : m_format(format) { m_directories.resize(1); }

    // A block of data placed wherever it fits (a strip or a tile); its index.
    int addBlock(QByteArray bytes);
    // A new empty directory; its index.
    int addDirectory();

    // An entry whose value is `entry.value`.
    void add(int directory, const Entry& entry);
    // An entry whose value stands at `offset` in the new file, as it stood in the old one.
    void addPinned(int directory, const Entry& entry, quint64 offset);
    // An entry of `type` whose values are the offsets of `blocks`.
    void addBlockOffsets(int directory, quint16 tag, quint16 type, const QList<int>& blocks);
    // An entry of `type` whose value is the offset of directory `target`.
    void addDirectoryOffset(int directory, quint16 tag, quint16 type, int target);

    // The whole file; none, with the reason in `error`, when an offset does not fit the
    // entry that holds it (a classic TIFF past 4 GiB).
    std::optional<QByteArray> write(QString* error = nullptr) const;

private:
    struct Pending {
        Entry entry;
        qint64 pinnedAt = -1;
        QList<int> blocks;  // the entry holds their offsets
        int directory = -1; // the entry holds its offset
    };
    Format m_format;
    QList<QByteArray> m_blocks;
    QList<QList<Pending>> m_directories;
};

} // namespace TiffStructure

} // namespace orv
