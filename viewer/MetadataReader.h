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
    explicit MetadataReader(QObject* parent = nullptr);
    ~MetadataReader() override;

    void readPhoto(const QUrl& url);
    void readVideo(const QUrl& url);
    // No answer to a request made so far is delivered.
    void drop() { m_latest.dropAll(); }

signals:
    // None when the file has no image properties: it cannot be read.
    void photoRead(const std::optional<ImageMetadata>& metadata);
    void videoRead(const VideoMetadata& metadata);

private:
    template <typename Load, typename Deliver> void read(Load load, Deliver deliver);

    orv::LatestAnswer m_latest;
    // The reads; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
