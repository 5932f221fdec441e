/*
 * Tests ExifPatch against synthetic TIFF/EXIF blocks that BlockBuilder writes in either byte
 * order, recording the offset of every field the tests inspect. patched must rewrite orientation
 * and dimension values in place without changing the block's length, and must refuse a value its
 * field's type cannot hold. Malformed blocks are refused by the readers and passed through
 * unchanged by the writers. withThumbnail must replace the IFD1 JPEG thumbnail without moving the
 * directories or the maker note, and must remove the thumbnail outright when the new one exceeds
 * the size limit.
 */
#include "platform/ExifPatch.h"

#include <QtEndian>
#include <QtTest>

using namespace orv;

namespace {

// A camera-shaped EXIF block, written field by field in either byte order: IFD0 with a
// SHORT orientation and a LONG width, an Exif IFD with a SHORT and a LONG pixel dimension and
// a maker note whose own entry points at a value counted from the TIFF header (as Canon's
// do), and IFD1 with a JPEG thumbnail that ends the block, or sits before the maker note.
class BlockBuilder {
public:
    explicit BlockBuilder(bool bigEndian) : m_be(bigEndian) {}

    void u16(quint16 v)
    {
        char b[2];
        m_be ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        m_bytes.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        m_be ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        m_bytes.append(b, 4);
    }
    // Writes one 12-byte IFD entry; a single SHORT is left-justified in the 4-byte value field and
    // padded with zero, while any other value fills all four bytes.
    void entry(quint16 tag, quint16 type, quint32 count, quint32 value)
    {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(quint16(value));
            u16(0);
        } else {
            u32(value);
        }
    }

    // All offsets count from the TIFF header at byte 0; each *Field offset is the 4-byte value
    // field of an entry, 8 bytes past the entry's start.
    struct Layout {
        QByteArray block;
        qsizetype orientationField, widthField, pixelXField, pixelYField;
        qsizetype makerNote, makerNoteLength;
        qsizetype ifd0Link, ifd1;
        qsizetype thumbnail, thumbnailLength;
    };

    // thumbnailLast: the thumbnail ends the block; otherwise the maker note follows it.
    Layout build(const QByteArray& thumbnail, bool thumbnailLast)
    {
        Layout l{};
        // The byte-order mark is followed by 42 ('*') in the chosen order, then the offset of
        // IFD0.
        m_bytes = m_be ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
        u32(8);
        // IFD0: 3 entries at 8.
        const qsizetype ifd0 = 8;
        // Each directory takes 2 bytes of count, 3 × 12 bytes of entries and 4 bytes of next link,
        // 42 in all: 8 + 42 = 50, 50 + 42 = 92, 92 + 42 = 134.
        const qsizetype exifIfd = ifd0 + 2 + 3 * 12 + 4;   // 50
        const qsizetype ifd1 = exifIfd + 2 + 3 * 12 + 4;   // 92
        const qsizetype afterDirs = ifd1 + 2 + 3 * 12 + 4; // 134
        // 2 + 12 + 4 + 8 = 26 bytes.
        const qsizetype makerNoteLength = 2 + 12 + 4 + 8;  // one entry and its value
        qsizetype makerNote = afterDirs;
        qsizetype thumb = afterDirs + makerNoteLength;
        if (!thumbnailLast) {
            thumb = afterDirs;
            // With a 100-byte thumbnail at 134 the maker note lands at 234; an odd size gains one
            // pad byte so the note starts on an even offset.
            makerNote = afterDirs + thumbnail.size() + (thumbnail.size() & 1);
        }
        u16(3);
        // The value field begins after the entry's tag, type and count.
        l.orientationField = m_bytes.size() + 8;
        entry(0x0112, 3, 1, 6);
        l.widthField = m_bytes.size() + 8;
        entry(0x0100, 4, 1, 4000);
        entry(0x8769, 4, 1, quint32(exifIfd));
        // Recorded so a test can check that IFD0's link to IFD1 is zeroed once the thumbnail is
        // removed.
        l.ifd0Link = m_bytes.size();
        u32(quint32(ifd1));
        u16(3);
        l.pixelXField = m_bytes.size() + 8;
        entry(0xA002, 3, 1, 4000);
        l.pixelYField = m_bytes.size() + 8;
        entry(0xA003, 4, 1, 3000);
        // An UNDEFINED (type 7) entry whose count is the note's length and whose value is its
        // offset.
        entry(0x927C, 7, quint32(makerNoteLength), quint32(makerNote));
        u32(0);
        u16(3);
        // IFD1 carries compression, then the thumbnail's offset and length, which the readers use
        // to find it.
        entry(0x0103, 3, 1, 6);
        entry(0x0201, 4, 1, quint32(thumb));
        entry(0x0202, 4, 1, quint32(thumbnail.size()));
        u32(0);
        const auto appendMakerNote = [&] {
            // Its entry's value lies 18 bytes into the note, as an offset from the header.
            u16(1);
            // A RATIONAL (type 5) needs 8 bytes and cannot sit in the value field, so it points at
            // its data; 18 = 2 + 12 + 4 skips the note's count, entry and link.
            entry(0x0001, 5, 1, quint32(makerNote + 18));
            u32(0);
            u32(0x11223344);
            u32(0x55667788);
        };
        if (thumbnailLast) {
            appendMakerNote();
            m_bytes.append(thumbnail);
        } else {
            m_bytes.append(thumbnail);
            if (thumbnail.size() & 1)
                m_bytes.append('\0');
            appendMakerNote();
        }
        l.block = m_bytes;
        l.makerNote = makerNote;
        l.makerNoteLength = makerNoteLength;
        l.ifd1 = ifd1;
        l.thumbnail = thumb;
        l.thumbnailLength = thumbnail.size();
        return l;
    }

private:
    bool m_be;
    QByteArray m_bytes;
};

// Only the SOI and EOI markers are real; size is the total length and must be at least 4.
QByteArray fakeJpeg(int size, char fill)
{
    QByteArray bytes("\xFF\xD8", 2);
    bytes.append(QByteArray(size - 4, fill));
    bytes.append("\xFF\xD9", 2);
    return bytes;
}

// The offsets at which two blocks of the same length differ.
QList<qsizetype> differences(const QByteArray& a, const QByteArray& b)
{
    QList<qsizetype> at;
    // Only the common prefix is compared, so any extra length in either block is ignored.
    for (qsizetype i = 0; i < qMin(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            at.append(i);
    return at;
}

quint32 readU32(const QByteArray& block, qsizetype at)
{
    // The header's first two bytes decide the byte order.
    return block.startsWith("MM") ? qFromBigEndian<quint32>(block.constData() + at)
                                  : qFromLittleEndian<quint32>(block.constData() + at);
}

} // namespace

class TestExifPatch : public QObject {
    Q_OBJECT
private slots:
    void patchChangesOnlyTheValueFields_data();
    void patchChangesOnlyTheValueFields();
    void patchRefusesWhatAFieldCannotHold();
    void unreadableBlocksAreRefused_data();
    void unreadableBlocksAreRefused();
    void thumbnailIsReplacedInItsPlace_data();
    void thumbnailIsReplacedInItsPlace();
    void thumbnailThatCannotFitIsRemoved_data();
    void thumbnailThatCannotFitIsRemoved();
};

void TestExifPatch::patchChangesOnlyTheValueFields_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::newRow("little-endian") << false;
    QTest::newRow("big-endian") << true;
}

void TestExifPatch::patchChangesOnlyTheValueFields()
{
    QFETCH(bool, bigEndian);
    BlockBuilder builder(bigEndian);
    const auto l = builder.build(fakeJpeg(100, 'a'), true);
    QCOMPARE(ExifPatch::orientation(l.block), std::optional<quint16>(6));

    // The builder wrote 4000 × 3000, so the new 3000 × 4000 changes the width, PixelX and PixelY
    // values.
    const auto patched = ExifPatch::patched(l.block, {quint16(1), QSize(3000, 4000)});
    QVERIFY(patched);
    // Same length shows the values were rewritten in place.
    QCOMPARE(patched->size(), l.block.size());
    QCOMPARE(ExifPatch::orientation(*patched), std::optional<quint16>(1));
    // Each changed byte lies in one of the four value fields; the maker note and the
    // thumbnail are untouched.
    for (const qsizetype at : differences(l.block, *patched)) {
        const bool inField = (at >= l.orientationField && at < l.orientationField + 4) ||
                             (at >= l.widthField && at < l.widthField + 4) ||
                             (at >= l.pixelXField && at < l.pixelXField + 4) ||
                             (at >= l.pixelYField && at < l.pixelYField + 4);
        QVERIFY2(inField, qPrintable(QStringLiteral("byte %1 changed").arg(at)));
    }
    QCOMPARE(readU32(*patched, l.widthField), 3000u);
    QCOMPARE(readU32(*patched, l.pixelYField), 4000u);
    // PixelXDimension is a SHORT, so only its first two bytes are read.
    const quint16 pixelX = bigEndian
                               ? qFromBigEndian<quint16>(patched->constData() + l.pixelXField)
                               : qFromLittleEndian<quint16>(patched->constData() + l.pixelXField);
    QCOMPARE(pixelX, quint16(3000));
    // The thumbnail's offset is unchanged.
    QCOMPARE(ExifPatch::thumbnail(*patched)->offset, l.thumbnail);
}

void TestExifPatch::patchRefusesWhatAFieldCannotHold()
{
    BlockBuilder builder(false);
    const auto l = builder.build(fakeJpeg(100, 'a'), true);
    // PixelXDimension is a SHORT here.
    QString error;
    // 70000 exceeds 65535, the largest SHORT, and the error names the tag in hex.
    QVERIFY(!ExifPatch::patched(l.block, {std::nullopt, QSize(70000, 10)}, &error));
    QVERIFY(error.contains(QLatin1String("a002")));
    // Nothing asked, nothing changed.
    QCOMPARE(*ExifPatch::patched(l.block, {}), l.block);
}

void TestExifPatch::unreadableBlocksAreRefused_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("empty") << QByteArray();
    // A block that starts with the "Exif\0\0" prefix instead of the TIFF header is refused.
    QTest::newRow("no TIFF header") << QByteArray("Exif\0\0II*\0\x08\0\0\0", 14);
    // IFD0's offset of 255 lies beyond the 8-byte block.
    QTest::newRow("IFD0 past the end") << QByteArray("II*\0\xff\0\0\0", 8);
    // IFD0 claims 200 entries but holds none.
    QTest::newRow("IFD0 cut short") << QByteArray("II*\0\x08\0\0\0\xc8\0", 10);
}

void TestExifPatch::unreadableBlocksAreRefused()
{
    QFETCH(QByteArray, block);
    QVERIFY(!ExifPatch::patched(block, {quint16(1), QSize(1, 1)}));
    QVERIFY(!ExifPatch::orientation(block));
    QVERIFY(!ExifPatch::thumbnail(block));
    // The writers return an unreadable block unchanged rather than failing.
    QCOMPARE(ExifPatch::withoutThumbnail(block), block);
    QCOMPARE(ExifPatch::withThumbnail(block, fakeJpeg(10, 'x'), QSize(1, 1), 65533), block);
}

void TestExifPatch::thumbnailIsReplacedInItsPlace_data()
{
    QTest::addColumn<bool>("thumbnailLast");
    QTest::addColumn<int>("newSize");
    QTest::newRow("at the end, larger") << true << 180;
    QTest::newRow("at the end, smaller") << true << 60;
    QTest::newRow("before the maker note, smaller") << false << 60;
    QTest::newRow("before the maker note, larger: appended") << false << 180;
}

void TestExifPatch::thumbnailIsReplacedInItsPlace()
{
    QFETCH(bool, thumbnailLast);
    QFETCH(int, newSize);
    BlockBuilder builder(true);
    const auto l = builder.build(fakeJpeg(100, 'a'), thumbnailLast);
    const QByteArray jpeg = fakeJpeg(newSize, 'b');

    // Blocks of a few hundred bytes stay well under the 65533 limit, so the thumbnail is always
    // kept.
    const QByteArray block = ExifPatch::withThumbnail(l.block, jpeg, QSize(120, 160), 65533);
    const auto found = ExifPatch::thumbnail(block);
    QVERIFY(found);
    // The offset and length in IFD1 must frame exactly the new JPEG.
    QCOMPARE(block.mid(found->offset, found->length), jpeg);
    // The directories and the maker note stand where they stood, byte for byte.
    QCOMPARE(block.mid(l.makerNote, l.makerNoteLength),
             l.block.mid(l.makerNote, l.makerNoteLength));
    // Only IFD1 onwards may change, since its offset and length values are rewritten.
    QCOMPARE(block.first(l.ifd1), l.block.first(l.ifd1));
    // No byte of the old thumbnail is left behind.
    QVERIFY(!block.contains(QByteArray(20, 'a')));
    // l.thumbnail is 160 here, so the block ends at 340 or 220.
    if (thumbnailLast)
        QCOMPARE(block.size(), l.thumbnail + newSize);
}

void TestExifPatch::thumbnailThatCannotFitIsRemoved_data()
{
    QTest::addColumn<bool>("thumbnailLast");
    QTest::newRow("at the end") << true;
    QTest::newRow("before the maker note") << false;
}

void TestExifPatch::thumbnailThatCannotFitIsRemoved()
{
    QFETCH(bool, thumbnailLast);
    BlockBuilder builder(false);
    const auto l = builder.build(fakeJpeg(100, 'a'), thumbnailLast);

    // The original block is 260 bytes, so the limit is 310 and no 400-byte thumbnail can fit in
    // either layout.
    const QByteArray block =
        ExifPatch::withThumbnail(l.block, fakeJpeg(400, 'b'), QSize(120, 160), l.block.size() + 50);
    QVERIFY(!ExifPatch::thumbnail(block));
    // IFD1 is unlinked from IFD0, so readers no longer find a thumbnail.
    QCOMPARE(readU32(block, l.ifd0Link), 0u);
    QVERIFY(!block.contains(QByteArray(20, 'a')));
    QVERIFY(!block.contains(QByteArray(20, 'b')));
    QCOMPARE(block.mid(l.makerNote, l.makerNoteLength),
             l.block.mid(l.makerNote, l.makerNoteLength));
    // Orientation is still readable after the removal.
    QCOMPARE(ExifPatch::orientation(block), std::optional<quint16>(6));
    // A thumbnail that ended the block takes its bytes with it.
    if (thumbnailLast)
        QCOMPARE(block.size(), l.makerNote + l.makerNoteLength);
    else
        QCOMPARE(block.size(), l.block.size());
    // Once the thumbnail is gone, removing it again changes nothing.
    QCOMPARE(ExifPatch::withoutThumbnail(block), block);
}

QTEST_GUILESS_MAIN(TestExifPatch)
#include "tst_exifpatch.moc"
