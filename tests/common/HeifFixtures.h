#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSize>
#include <optional>

// HEIF files shaped as phones write them, built box by box around small HEVC pictures that
// libheif codes one by one: the primary picture a grid of tiles, a thumbnail and a grey
// auxiliary image (an HDR gain map) tied to it, EXIF and XMP blocks and a colour profile, all
// turned by one transform property that they share. describe() reads such files back with
// a reader of its own, so that tests compare what the program writes against something that
// is not the program's reading.
namespace HeifFixtures {

struct PhoneHeic {
    // The primary picture as coded (before its transform), and the size of the grid's tiles;
    // the tiles on the right and bottom edges may run past it. libheif codes a picture in one
    // piece only when its sides are multiples of 64: so must be the tiles, the thumbnail and
    // the gain map.
    QImage picture;
    QSize tile{64, 64};
    // The picture scaled to these sizes as a thumbnail and as a grey gain map (of the
    // picture's brightness); none when empty.
    QSize thumbnail{128, 64};
    QSize gainMap{128, 64};
    // The shared transform of the primary, its thumbnail and its gain map: irot's quarter
    // turns anticlockwise, and imir's axis byte when set (1 exchanges left and right).
    int rotation = 0;
    std::optional<int> mirror;
    // A TIFF block, stored as a phone stores it ("Exif\0\0" before it); none when empty.
    QByteArray exif;
    bool xmp = true;
    // A 'free' box of this many bytes between the meta box and the media data.
    int freeAfterMeta = 0;
    // Item locations counted from a base offset (the start of the media data) rather than
    // from the start of the file.
    bool baseOffsets = false;
    // Another top-level picture (as in a burst) that shares the transform property.
    bool secondPicture = false;
    // Boxes put after the media data at the top level, each whole ("moov" of a sequence...).
    QByteArray trailingBoxes;
    // libheif's quality (0-100) for every coded picture.
    int quality = 90;
};

// Item ids of a built file: tiles from 1, then these.
struct Ids {
    quint32 grid = 0;
    quint32 thumbnail = 0;
    quint32 gainMap = 0;
    quint32 exif = 0;
    quint32 xmp = 0;
    quint32 second = 0;
};

// The file; empty when libheif here has no HEVC encoder or codes a piece in a grid of its own.
QByteArray build(const PhoneHeic& phone, Ids* ids = nullptr);

// A HEIF file as its boxes say, read without the program's code.
struct Layout {
    QList<QByteArray> topTypes;             // the top-level boxes' types in order
    QMap<QByteArray, QByteArray> topBoxes;  // the last top-level box of each type, whole
    QMap<QByteArray, QByteArray> metaBoxes; // the meta box's children, whole
    QList<QByteArray> properties;           // the boxes of 'ipco'
    QMap<quint32, QList<int>> associations; // item -> property indices (from 1), in order
    QMap<quint32, QList<bool>> essential;   // item -> essential flags, in the same order
    QMap<quint32, QByteArray> itemData;     // item -> its extents joined
    QMap<quint32, QByteArray> itemTypes;
    bool ok = false;
};
Layout describe(const QByteArray& file);

// The types of an item's properties ("hvcC", "ispe", "irot"...), in order.
QList<QByteArray> propertyTypes(const Layout& layout, quint32 item);

} // namespace HeifFixtures
