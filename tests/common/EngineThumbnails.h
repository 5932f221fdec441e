#pragma once

#include "engine/ChineseClipService.h"
#include "library/ThumbnailCache.h"

// The library's thumbnail cache as an engine's source of pictures, as a main window hands
// it to its engine.
inline ChineseClipService::ThumbnailSource cacheThumbnailSource()
{
    return {
        [](const QString& filePath) { return ThumbnailCache::thumbnailPathFor(filePath, false); },
        [](const QString& filePath) { return ThumbnailCache::generateThumbnail(filePath); }};
}
