#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

// Multi-picture JPEGs as phones and cameras write them, put together byte by byte: an Ultra
// HDR photo (primary, gain map, an MPF index and an XMP container directory), a camera JPEG
// with a large preview, a stereo MPO. And a reader of their index written apart from the
// program's, so that a test sees the file as another reader would.
namespace MultiPictureFixtures {

// Multi-picture types of an index entry.
constexpr quint32 kUndefined = 0x000000; // gain maps, depth maps
constexpr quint32 kPreview = 0x010001;   // large thumbnail, VGA class
constexpr quint32 kPanorama = 0x020001;
constexpr quint32 kDisparity = 0x020002; // a view of a stereo pair
constexpr quint32 kPrimary = 0x030000;

struct Further {
    QByteArray jpeg;
    quint32 type = kUndefined;
};

// A segment of `marker` holding `body`, marker and length included.
QByteArray segment(uchar marker, const QByteArray& body);
// An APP1 EXIF segment whose IFD0 holds the orientation (SHORT) and, when `size` is valid,
// the picture's width and height (LONG), as cameras record them.
QByteArray exifSegment(quint16 orientation, QSize size = {});
// The width and height an EXIF segment of the JPEG's header records; invalid when none.
QSize exifDimensions(const QByteArray& jpeg);
// An APP1 XMP segment holding `packet`.
QByteArray xmpSegment(const QByteArray& packet);
// An item of an XMP container directory after the primary and its gain map: the video of a
// motion photo, a depth map.
struct ContainerItem {
    QByteArray mime;
    QByteArray semantic;
    qsizetype length = 0;
};
// The XMP of an Ultra HDR primary: the gain map's version and a container directory of the
// primary, a gain map of `gainMapLength` bytes and `more`.
QByteArray ultraHdrPrimaryXmp(qsizetype gainMapLength, const QList<ContainerItem>& more = {});
// The XMP of an Ultra HDR gain map (hdrgm: values).
QByteArray gainMapXmp();

// `jpeg` with `segments` put right after its SOI and the JFIF segment that follows it.
QByteArray withSegments(const QByteArray& jpeg, const QByteArray& segments);

// `primary` with an MPF index (after its other APPn segments) listing itself and `further`,
// which follow it in that order, then `after`. Little-endian unless `bigEndian`.
QByteArray withIndex(const QByteArray& primary, const QList<Further>& further,
                     const QByteArray& after = {}, bool bigEndian = false);

// The index of `file` changed as writers with faults leave it: its NumberOfImages made
// `count`; its entry list said to hold `count` entries (the entries themselves stay); the
// segment that holds it ending `bytes` earlier, which cuts its entry list short.
QByteArray withDeclaredPictures(const QByteArray& file, quint32 count);
QByteArray withListedPictures(const QByteArray& file, quint32 count);
QByteArray withIndexCutShort(const QByteArray& file, qsizetype bytes);

// What another reader finds through the index: each picture's offset in the file and size,
// the primary first. None when the file has no index or it points outside the file.
struct Entry {
    quint32 type = 0;
    qsizetype offset = 0;
    qsizetype size = 0;
};
std::optional<QList<Entry>> readIndex(const QByteArray& file);

// The Item:Length values of the XMP container directory in the primary's header, in order.
QList<qsizetype> containerLengths(const QByteArray& file);

} // namespace MultiPictureFixtures
