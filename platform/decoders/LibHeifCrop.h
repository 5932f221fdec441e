#pragma once

#include "platform/MediaDecoders.h"

#include <QString>
#include <optional>

namespace orv {

// The libheif side of a crop of a HEIF file: what MediaDecoders says of heifLayout and
// cropHeif holds here. Any thread; prints nothing and never throws.
namespace LibHeifCrop {

std::optional<HeifLayout> layout(const QString& path);
std::optional<HeifCropResult> crop(const QString& path, const HeifCropRequest& request,
                                   QString* error);

} // namespace LibHeifCrop

} // namespace orv
