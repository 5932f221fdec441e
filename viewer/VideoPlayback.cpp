#include "viewer/VideoPlayback.h"

#include "platform/Paths.h"

#include <QLibrary>

namespace {

using Entry = VideoPlayback::Factory;

QString& modulePathOverride()
{
    static QString path;
    return path;
}

Entry& factoryOverride()
{
    static Entry factory = nullptr;
    return factory;
}

} // namespace

VideoPlayback* VideoPlayback::create(const VideoPlaybackSetup& setup, QString* error)
{
    if (factoryOverride())
        return factoryOverride()(setup);
    // Opened at the first video played and never unloaded (QLibrary leaves it loaded): the
    // players it made are widgets whose code lives there. A module that could not be
    // loaded is tried again at the next video.
    static Entry entry = nullptr;
    if (!entry) {
        QLibrary library(modulePath());
        entry = reinterpret_cast<Entry>(library.resolve("orvantaCreateVideoPlayback"));
        if (!entry) {
            if (error)
                *error = library.errorString();
            return nullptr;
        }
    }
    return entry(setup);
}

QString VideoPlayback::modulePath()
{
    if (!modulePathOverride().isEmpty())
        return modulePathOverride();
    return orv::moduleFile(QStringLiteral("orvanta-player.so"));
}

void VideoPlayback::setModulePath(const QString& path)
{
    modulePathOverride() = path;
}

void VideoPlayback::setFactory(Factory factory)
{
    factoryOverride() = factory;
}
