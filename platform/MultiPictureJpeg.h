#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// A JPEG whose multi-picture index (an APP2 "MPF" segment in the first picture's header)
// lists further pictures after it: the gain map of an Ultra HDR photo, a camera's large
// preview, the depth map or the second view of a stereo pair. The index finds each by its
// offset from the index itself and its size, and an Ultra HDR photo's XMP container
// directory names their lengths too, so a file whose pictures change is put together here
// with every offset, size and length made to match. Safe from any thread; prints nothing.
namespace MultiPictureJpeg {

enum class Kind { preview, gainMap, depthMap, view };

struct Picture {
    qsizetype offset = 0; // in the file
    qsizetype size = 0;
    Kind kind = Kind::view;
    int entry = 0; // its place in the index
};

struct Index {
    qsizetype primaryEnd = 0;       // just past the first picture
    QList<Picture> pictures;        // the further pictures, in file order
    QByteArray segment;             // the index's APP2 segment, marker included
    qsizetype entriesInSegment = 0; // where its picture entries start in `segment`
    bool bigEndian = false;
};

// The index of a JPEG that lists further pictures; none, with the reason in `refusal`, when
// the index cannot be followed (a picture inside the first, pictures that overlap, one that
// is no JPEG), contradicts itself (NumberOfImages and the entry list differ, the entry list
// runs past its segment) or the XMP container directory (the pictures after the primary
// differ), or lists a picture of a kind whose edit is not known here (a panorama frame, an
// undefined picture that is neither a gain map nor a depth map). When the file ends before
// the pictures its index lists do, the reason names the cut and `cutShort` is set: the file
// is damaged. Also none, without a reason, for a JPEG without such an index.
std::optional<Index> read(QByteArrayView file, QString* refusal = nullptr,
                          bool* cutShort = nullptr);

// The new file: `primary` (a whole JPEG) with the index put back among its header segments,
// where its old index stands or after the APPn segments that open it, then each of `pictures` (the
// new content of index.pictures, in the same order) where its old one stood, with the bytes between
// the old pictures and after the last one as they were in `original`. The index's offsets and sizes
// and the lengths in the primary's XMP container directory are rewritten to match.
QByteArray assemble(QByteArrayView original, const Index& index, const QByteArray& primary,
                    const QList<QByteArray>& pictures);

} // namespace MultiPictureJpeg

} // namespace orv
