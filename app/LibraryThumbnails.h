#pragma once

#include "engine/ChineseClipService.h"
#include "library/ThumbnailCache.h"

// The library's thumbnail cache as the engine's source of pictures to embed: the engine
// finds no cached thumbnail where none is stored, and a thumbnail it has to make is stored
// for the grid too.
inline ChineseClipService::ThumbnailSource libraryThumbnails()
{
    return {
        [](const QString& filePath) { return ThumbnailCache::thumbnailPathFor(filePath, false); },
        [](const QString& filePath) { return ThumbnailCache::generateThumbnail(filePath); }};
}
