#include "viewer/VideoPlayback.h"

#include "platform/RuntimeModule.h"

namespace {

using Entry = VideoPlayback::Factory;

orv::RuntimeModule& module()
{
    static orv::RuntimeModule player(QStringLiteral("orvanta-player.so"));
    return player;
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
    // Loaded at the first video played and kept: the players it made are widgets whose code
    // lives there. A module that could not be loaded is tried again at the next video.
    static Entry entry = nullptr;
    if (!entry) {
        entry = reinterpret_cast<Entry>(module().resolve("orvantaCreateVideoPlayback", error));
        if (!entry)
            return nullptr;
    }
    return entry(setup);
}

void VideoPlayback::setModulePath(const QString& path)
{
    module().setPath(path);
}

void VideoPlayback::setFactory(Factory factory)
{
    factoryOverride() = factory;
}
