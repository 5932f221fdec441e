#include "viewer/MetadataReader.h"

#include "platform/FutureWatch.h"

MetadataReader::MetadataReader(QObject* parent) : QObject(parent) {}

MetadataReader::~MetadataReader() = default;

template <typename Load, typename Deliver> void MetadataReader::read(Load load, Deliver deliver)
{
    const orv::LatestAnswer::Ticket ticket = m_latest.ask();
    orv::continueOn(
        m_work.run(orv::Qos::UserInitiated, [load](orv::OwnedWork::Stopping) { return load(); }),
        this, [this, ticket, deliver](const auto& answer) {
            if (m_latest.take(ticket))
                deliver(answer);
        });
}

void MetadataReader::readPhoto(const QUrl& url)
{
    read([url] { return ImageMetadata::load(url); },
         [this](const std::optional<ImageMetadata>& metadata) { emit photoRead(metadata); });
}

void MetadataReader::readVideo(const QUrl& url)
{
    read([url] { return loadVideoMetadata(url); },
         [this](const VideoMetadata& metadata) { emit videoRead(metadata); });
}
