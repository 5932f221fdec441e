#pragma once

#include "library/ImageMetadata.h"
#include "library/VideoMetadata.h"
#include "platform/OwnedWork.h"

#include <QObject>
#include <QUrl>
#include <optional>

// Reads the details the inspector shows of its one selected file, off the GUI thread: a
// photo's camera data or a video's technical data. Only the answer to the newest request is
// delivered; asking again, or drop(), makes every earlier answer of no use. GUI thread only.
class MetadataReader : public QObject {
    Q_OBJECT

public:
    // Why a photo gave no record, as far as the file itself tells.
    enum class Unreadable {
        unknown,
        gone,         // nothing is at the path any more
        notAFile,     // a folder, a device or a pipe
        notPermitted, // the user may not read it
        empty,
        notAPicture,   // its bytes are no picture format (a movie too), whatever its name says
        damaged,       // a picture format, cut short or corrupt
        tooManyPixels, // a sound picture with more pixels than are decoded at once
        wholeCodingTooLarge, // a sound JPEG over that limit whose coding needs it whole
    };
    Q_ENUM(Unreadable)

    explicit MetadataReader(QObject* parent = nullptr);
    ~MetadataReader() override;

    void readPhoto(const QUrl& url);
    void readVideo(const QUrl& url);
    // Only why a photo that gave no picture cannot be read.
    void readWhyUnreadable(const QUrl& url);
    // No answer to a request made so far is delivered.
    void drop() { m_latest.dropAll(); }

signals:
    // None when the file has no image properties: it cannot be read, for `why`. With a
    // record, `why` says when the picture itself is refused for its size or coding, and is
    // `unknown` otherwise.
    void photoRead(const std::optional<ImageMetadata>& metadata, MetadataReader::Unreadable why);
    void videoRead(const VideoMetadata& metadata);
    void whyUnreadableRead(const QUrl& url, MetadataReader::Unreadable why);

public:
    // Why the file at `path` gives no record or no picture. Blocking: reads its first bytes
    // and its picture's headers.
    static Unreadable whyUnreadable(const QString& path);
    // Why the picture of a readable file is refused, or `unknown`. Blocking: reads its headers.
    static Unreadable refusal(const QString& path);

private:
    template <typename Load, typename Deliver> void read(Load load, Deliver deliver);

    orv::LatestAnswer m_latest;
    // The reads; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
