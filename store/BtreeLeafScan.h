#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// One value of a record as the file stores it.
struct ScannedValue {
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    // The bytes of a text (as stored, not checked) or of a BLOB.
    QByteArray bytes;
};

// One row of a table's tree: its rowid and its record's values, in column order.
struct ScannedRow {
    qint64 rowid = 0;
    QList<ScannedValue> values;
};

// Reads the rows of a SQLite database file straight from its bytes, without SQLite: every
// page that is laid out as a leaf of a table's tree gives the records of its cells, wherever
// the page is and whether or not any tree still leads to it. This finds rows that SQLite
// itself can no longer reach, for example when the first page (with the file's header and
// the list of tables) is gone or the pages above a leaf were cut off. The rows carry no
// table name: the caller tells the tables apart by the shape of their records. Pages that
// the header lists as free are skipped, so deleted rows do not come back while it is
// readable. A page size in the header that the pages do not fit (they give more complete
// records at another size) is set aside for the size they fit. Each page is read at most
// once as an overflow page per scan, and cells of one page that overlap are read once, so
// the work stays bounded by the file's size whatever its pages claim. The file is only read,
// page by page, and only its first `kMaxFileBytes`.
class BtreeLeafScan {
public:
    static constexpr qint64 kMaxFileBytes = qint64(4) << 30;
    // Records longer than this are not ours: the longest rows hold one vector.
    static constexpr qint64 kMaxPayload = 16 << 20;

    explicit BtreeLeafScan(const QString& path);

    // Opens the file and settles its page size. False when the file cannot be read at all.
    // forEachRow opens it when this was not called.
    bool open();

    // Calls `use` for every record that decodes completely. False when the file cannot
    // be read at all.
    bool forEachRow(const std::function<void(const ScannedRow&)>& use);

    // The page size the file's header gives, or the one its pages fit best when the header
    // is gone or its size does not fit them; 0 when neither gives one.
    int pageSize() const { return m_pageSize; }
    // Whether the header gives a page size that the pages do not fit: whatever reads the
    // file by its header (SQLite does) then reads every page at the wrong place.
    bool headerPageSizeRejected() const { return m_headerRejected; }

private:
    using RowSink = std::function<void(const ScannedRow&)>;

    struct Header {
        int pageSize = 0; // 0 when the stored size is not a valid one
        int reservedBytes = 0;
        quint32 firstFreeTrunk = 0;
        quint32 freePageCount = 0;
    };
    // The header's fields, when the file starts like a database.
    std::optional<Header> readHeader();
    struct Guess {
        int pageSize = 0;
        int rows = 0;
    };
    // The page size whose first pages give the most complete records.
    Guess guessPageSize(int reservedBytes);
    // How many complete records the first pages give at this page size.
    int sampleRows(int pageSize, int reservedBytes);
    void readFreePages(quint32 firstTrunk, quint32 count);
    // The page's usable bytes; empty when it cannot be read.
    QByteArray readPage(quint32 page);
    // Calls `use` for the rows of one page; returns how many there were.
    int scanPage(quint32 page, const RowSink& use);
    bool readPayload(const QByteArray& page, qsizetype at, quint64 size, QByteArray& out);
    // How much of a record of `size` bytes its leaf keeps itself.
    qint64 localSize(quint64 size) const;
    void setPageSize(int pageSize, int reservedBytes);
    // Forgets the overflow pages read, for a new pass over the pages.
    void startScan();

    QFile m_file;
    bool m_opened = false;
    bool m_headerRejected = false;
    qint64 m_size = 0;
    int m_pageSize = 0;
    int m_usableSize = 0;
    quint32 m_pageCount = 0;
    QSet<quint32> m_freePages;
    // The overflow pages read in this pass: a chain that comes back to one loops, or
    // shares pages with another record.
    std::vector<bool> m_overflowRead;
};
