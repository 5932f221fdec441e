#pragma once

#include "viewer/Binding.h"

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// What a video player is made with: the file, the bindings it plays by and reports its
// first frame to, where a playback failure goes (a readable reason), and its parent.
struct VideoPlaybackSetup {
    QUrl url;
    Binding<bool> isPlaying;
    Binding<bool> isReadyForDisplay;
    std::function<void(const QString& reason)> failed;
    QWidget* parent = nullptr;
};

// The player of the inline viewer's video pane, as the pane sees it. The player itself
// lives in a module of its own, orvanta-player.so, because Qt Multimedia and the sound and
// codec libraries behind it would otherwise load with every start; the module is loaded
// when the first video is played, and kept. GUI thread only.
class VideoPlayback {
public:
    virtual ~VideoPlayback() = default;

    // A player made by the module, a child of `setup.parent`; deleting its widget() ends
    // it and stops its sound at once. None when the module cannot be loaded, the reason
    // then in `error`.
    static VideoPlayback* create(const VideoPlaybackSetup& setup, QString* error);

    // Where the module is looked for: <executable's folder>/../lib/orvanta/orvanta-player.so,
    // the same place in the build tree and in an installed tree. Tests may point it elsewhere
    // before the first create().
    static void setModulePath(const QString& path);
    // Tests that link the player itself make it from there; null goes back to the module.
    using Factory = VideoPlayback* (*)(const VideoPlaybackSetup&);
    static void setFactory(Factory factory);

    virtual QWidget* widget() = 0;
    // Plays while the playing binding is true and pauses while it is false; the owner
    // calls this whenever it changed the value.
    virtual void syncPlayback() = 0;
    virtual int controlBarHeight() const = 0;
    virtual int controlBarMinimumWidth() const = 0;
};
