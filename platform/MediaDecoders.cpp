#include "platform/MediaDecoders.h"

#include "platform/RuntimeModule.h"

#include <QtGlobal>

namespace orv {

namespace {

RuntimeModule& module()
{
    static RuntimeModule decoders(QStringLiteral("orvanta-decoders.so"));
    return decoders;
}

} // namespace

// Loaded once and never unloaded: decoders may still be running on worker threads while the
// process exits, and FFmpeg, LibRaw and libheif keep state that must outlive them.
const MediaDecoders* MediaDecoders::get()
{
    static const MediaDecoders* const decoders = [] {
        using Entry = const MediaDecoders* (*)();
        QString error;
        const auto entry =
            reinterpret_cast<Entry>(module().resolve(ORVANTA_DECODERS_ENTRY, &error));
        const MediaDecoders* made = entry ? entry() : nullptr;
        if (!made)
            qWarning("The decoders of videos, camera raw and HEIF files could not be loaded: %s",
                     qPrintable(error));
        return made;
    }();
    return decoders;
}

void MediaDecoders::setModulePath(const QString& path)
{
    module().setPath(path);
}

} // namespace orv
