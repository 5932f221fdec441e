#pragma once

#include <QString>

namespace orv {

// ~/.local/share/Orvanta (honours XDG_DATA_HOME). Not created here.
QString appSupportDirectory();

// ~/.cache/com.orvanta.thumbnails (honours XDG_CACHE_HOME). Not created here.
QString thumbnailCacheRoot();

// Where models, vocabularies, icons and translations are read from:
// <exe dir>/../share/orvanta, unless overridden (tests point it at fixtures).
QString resourceDirectory();
void setResourceDirectory(const QString& path);

} // namespace orv
