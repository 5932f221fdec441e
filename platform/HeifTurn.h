#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orv {

// Turns and mirrors a HEIF picture the way a phone stores its own orientation: as transform
// properties (irot, imir) of the primary item and of every item tied to it (its thumbnails,
// its auxiliary images such as a gain map, a depth map, alpha or mattes, and theirs in turn),
// each composed with the turn the item already has. Nothing is decoded or encoded: every
// item, property, metadata block and coded byte comes through, and the file grows by a few
// bytes. The EXIF block of the primary item, where it has an Orientation tag, is given the
// orientation that matches the primary's new transform. Safe from any thread; prints nothing
// and never throws.
namespace HeifTurn {

// Edits as the user sees the picture: rotations are quarter turns, mirrors exchange the
// sides of the picture as shown.
enum class Edit { rotateLeft, rotateRight, flipHorizontal, flipVertical };

// The whole new file of the HEIF file `file` with `edit` applied. None, with the reason in
// `why`, when it cannot be done this way; the picture must then be turned some other way or
// not at all. That is so for:
// - a file whose boxes cannot be followed (cut short, or laid out in a way not known here);
// - an item to be turned that also belongs to a picture left as it is (a thumbnail or an
//   auxiliary image shared with another picture), that is an input of a derived picture or
//   a member of an entity group (an alternative rendering made from it would no longer
//   match), or whose clean aperture follows its turn (it would have to be moved);
// - data after the meta box that would have to move while other boxes could point into it.
std::optional<QByteArray> turned(const QByteArray& file, Edit edit, QString* why = nullptr);

} // namespace HeifTurn

} // namespace orv
