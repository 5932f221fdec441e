#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace orv {

// Reads and rewrites the boxes of a HEIF file (HEIC, AVIF: ISO base media files whose
// pictures are items of a top-level 'meta' box) as bytes, decoding nothing.
//
// read() models what edits change: the items ('iinf'), the references between them
// ('iref'), the item properties and which items they belong to ('ipco', 'ipma'), where each
// item's data lies ('iloc', 'idat') and the primary item ('pitm'). write() writes those boxes
// back from the model; every other box, every box it does not know and every byte of data
// comes through as the file holds it, so that a file read and written unchanged comes back
// byte for byte (read() refuses boxes it could not write back exactly as they stand).
//
// When the meta box grows or shrinks, the data after it moves: a 'free' box right after it
// takes up the difference where it can; otherwise every item location that points past the
// meta box is shifted with it. A file whose other boxes could hold offsets into that data
// (a 'moov' of an image sequence, anything unknown) is then not written, since those offsets
// cannot be followed here.
//
// Safe from any thread; prints nothing and never throws.
namespace HeifBoxes {

// A box's place in the bytes it was read from.
struct Box {
    QByteArray type;    // "meta", "mdat", "free"...
    qint64 offset = 0;  // where its header starts
    qint64 size = 0;    // header included
    int headerSize = 8; // 16 with a 64-bit size; 16 more for a 'uuid' box
};

// An item as 'iinf' lists it.
struct ItemInfo {
    quint32 id = 0;
    QByteArray type;        // "hvc1", "av01", "grid", "iden", "Exif", "mime"...
    bool hidden = false;    // not to be shown on its own (the tiles of a grid)
    QByteArray contentType; // of a "mime" item: "application/rdf+xml" for XMP
    // The whole 'infe' box, which is what write() writes: the fields above are read from
    // it. newItemInfo() makes one for an item added to the file.
    QByteArray box;
};

// References of one kind from one item to others: "dimg" from a grid to its tiles, "thmb"
// from a thumbnail to its picture, "auxl" from an auxiliary image (alpha, depth, gain map)
// to its picture, "cdsc" from metadata (Exif, XMP) to what it describes.
struct Reference {
    QByteArray type;
    quint32 from = 0;
    QList<quint32> to;
};

// One property of an item: an index into Meta::properties, counted from 1 as 'ipma' counts.
struct Association {
    int property = 0;
    bool essential = false;
};

// An item's properties in the order they apply: transformative ones (clap, irot, imir) act
// in this order.
struct ItemProperties {
    quint32 item = 0;
    QList<Association> associations;
};

struct Extent {
    quint64 index = 0;  // extent_index, where 'iloc' has one
    quint64 offset = 0; // added to the location's base offset
    quint64 length = 0; // 0: to the end of the data
};

// Where an item's data lies, as 'iloc' says it.
struct Location {
    enum Construction : quint8 { fileOffset = 0, idatOffset = 1, itemOffset = 2 };
    quint32 item = 0;
    quint8 construction = fileOffset;
    quint16 dataReference = 0; // 0: this file; otherwise an entry of 'dref'
    quint64 baseOffset = 0;
    QList<Extent> extents;
    // Offsets counted from the start of File::appendedData, for data added with this write:
    // written as file offsets into the 'mdat' box that holds it.
    bool inAppendedData = false;
};

// The versions and field sizes the rewritten boxes are written with: those the file used,
// widened by write() where new values need more.
struct Layout {
    quint8 pitmVersion = 0;
    quint8 iinfVersion = 0;
    quint8 irefVersion = 0;
    quint8 ipmaVersion = 0;
    quint32 ipmaFlags = 0; // bit 0: property indices of 15 bits rather than 7
    quint8 ilocVersion = 1;
    quint8 offsetSize = 4; // bytes of an extent offset, an extent length, a base offset
    quint8 lengthSize = 4; // and an extent index: 0, 4 or 8
    quint8 baseOffsetSize = 0;
    quint8 indexSize = 0;
};

struct Meta {
    // The meta box's children in order, with their places in File::bytes. 'pitm', 'iinf',
    // 'iref', 'iprp', 'iloc' and 'idat' are written from the fields below; the others
    // ('hdlr', 'dinf', 'grpl'...) as they stand. A modelled box the file lacks is added at the
    // end when its field is no longer empty.
    QList<Box> children;
    quint32 primary = 0;
    QList<ItemInfo> items;
    QList<Reference> references;
    QList<QByteArray> properties; // the boxes of 'ipco', each whole
    QList<ItemProperties> associations;
    QList<Location> locations;
    QByteArray idat; // the payload of 'idat', which locations of idatOffset count from
    Layout layout;
};

struct File {
    QByteArray bytes; // as read
    QList<Box> boxes; // at the top level, in order
    int metaBox = -1; // index into boxes
    Meta meta;
    // Data for items added to the file, written in a new 'mdat' box at its end when not
    // empty (locations marked inAppendedData point into it).
    QByteArray appendedData;
};

// The file's boxes; none, with the reason in `error`, when they cannot be followed: a box
// that runs past its parent or past the end of the file (a file cut short), no top-level
// meta box or more than one, several 'ipma' boxes, or a modelled box that holds more or
// other than its fields (it could not be written back as it stands).
std::optional<File> read(QByteArray bytes, QString* error = nullptr);

// The whole file written from `file`. None, with the reason in `error`, when an item's data
// lies inside the meta box, or the data after the meta box would move in a file whose other
// boxes could point into it.
std::optional<QByteArray> write(const File& file, QString* error = nullptr);

// The boxes that fill [begin, end) of `bytes` exactly, such as the children of a box; none
// when one of them runs past `end`.
std::optional<QList<Box>> boxesIn(QByteArrayView bytes, qint64 begin, qint64 end);

// The item `id`; null when the file has none.
const ItemInfo* item(const Meta& meta, quint32 id);
// The items that `from` refers to by references of `type`.
QList<quint32> referencesFrom(const Meta& meta, QByteArrayView type, quint32 from);
// The items that refer to `to` by references of `type`.
QList<quint32> itemsReferringTo(const Meta& meta, QByteArrayView type, quint32 to);
// The item's properties; empty when it has none.
QList<Association> associationsOf(const Meta& meta, quint32 item);
// Makes them the item's properties, adding its entry to 'ipma' when it has none.
void setAssociations(Meta& meta, quint32 item, const QList<Association>& associations);
// The property that `association` points at (its whole box); empty when there is none.
QByteArray property(const Meta& meta, const Association& association);
// The index of a property box equal to `box` byte for byte, the existing one where there is
// one (so that the same property is not stored twice), otherwise a new one added to 'ipco'.
// Properties that items share are never changed here: an item that needs another value
// gets another property.
int addProperty(Meta& meta, const QByteArray& box);

// Removes the properties at `indices` (counted from 1) from 'ipco' with every association to
// them; the other associations are renumbered, so that each keeps pointing at its box.
void removeProperties(Meta& meta, QList<int> indices);

// The item's data, its extents joined; none when it lies in another file, is built from
// other items' data, or points outside the file or 'idat'.
std::optional<QByteArray> itemData(const File& file, quint32 id);
// The same as views into File::bytes or Meta::idat, one for each extent, for reading large
// items without copying them; valid while `file` is unchanged.
std::optional<QList<QByteArrayView>> itemExtents(const File& file, quint32 id);
// Writes `data` over the item's data where it stands, in File::bytes or Meta::idat; false,
// changing nothing, when `data` is not as long as the data it replaces or that data cannot
// be reached (as for itemData()).
bool overwriteItemData(File& file, quint32 id, QByteArrayView data);

// A box of `type` around `payload`, and a full box with a version and flags.
QByteArray makeBox(QByteArrayView type, QByteArrayView payload);
QByteArray makeFullBox(QByteArrayView type, quint8 version, quint32 flags, QByteArrayView payload);
// An 'infe' box (version 2, or 3 for an id past 65535) for an item added to the file.
ItemInfo newItemInfo(quint32 id, QByteArrayView type, bool hidden = false);

} // namespace HeifBoxes

} // namespace orv
