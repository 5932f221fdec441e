#include "viewer/player/VideoPlayerView.h"

// The module's one entry, which VideoPlayback looks up.
extern "C" __attribute__((visibility("default"))) VideoPlayback*
orvantaCreateVideoPlayback(const VideoPlaybackSetup& setup)
{
    return VideoPlayerView::create(setup);
}
