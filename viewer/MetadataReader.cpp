/*
 * Runs each metadata request as background work and hands its result to a continuation bound to
 * this object, which emits a signal only if no newer request or drop() came in meanwhile. read()
 * pairs a ticket from m_latest with the work started on m_work; readPhoto, readVideo and
 * readWhyUnreadable each supply only a load lambda and a delivery lambda. The static whyUnreadable
 * and refusal inspect the file on disk step by step, and are called from inside the background
 * loads.
 */
#include "viewer/MetadataReader.h"

#include "platform/ContentSniffer.h"
#include "platform/FutureWatch.h"
#include "platform/ImageIO.h"

#include <QFile>
#include <QFileInfo>

MetadataReader::MetadataReader(QObject* parent) : QObject(parent) {}

MetadataReader::~MetadataReader() = default;

template <typename Load, typename Deliver> void MetadataReader::read(Load load, Deliver deliver)
{
    // The ticket is taken before the work starts, so any later ask() or drop() outdates it; take()
    // at delivery tells whether this is still the newest request.
    const orv::LatestAnswer::Ticket ticket = m_latest.ask();
    // The Stopping argument is ignored: once started, a load runs to its end, and only its
    // delivery can be suppressed.
    orv::continueOn(
        m_work.run(orv::Qos::UserInitiated, [load](orv::OwnedWork::Stopping) { return load(); }),
        this, [this, ticket, deliver](const auto& answer) {
            // An outdated answer is discarded silently, so a slow read for an earlier selection
            // never replaces the current one.
            if (m_latest.take(ticket))
                deliver(answer);
        });
}

void MetadataReader::readPhoto(const QUrl& url)
{
    // Record and reason travel together in one delivery; `why` starts as unknown, which non-local
    // URLs keep.
    struct Answer {
        std::optional<ImageMetadata> metadata;
        Unreadable why = Unreadable::unknown;
    };
    read(
        [url] {
            Answer answer{ImageMetadata::load(url)};
            // With a record, only a size refusal is looked for; without one, the file is diagnosed
            // from scratch.
            if (url.isLocalFile())
                answer.why =
                    answer.metadata ? refusal(url.toLocalFile()) : whyUnreadable(url.toLocalFile());
            return answer;
        },
        [this](const Answer& answer) { emit photoRead(answer.metadata, answer.why); });
}

// Checks run cheapest first and return at the first hit: an existing zero-byte regular file stops
// at empty and is never opened.
MetadataReader::Unreadable MetadataReader::whyUnreadable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Unreadable::gone;
    if (!orv::ContentSniffer::isRegularFile(path))
        return Unreadable::notAFile;
    if (info.size() == 0)
        return Unreadable::empty;
    QFile file(path);
    // Any open failure other than a permission error has no more specific reason.
    if (!file.open(QIODevice::ReadOnly))
        return file.error() == QFileDevice::PermissionsError ? Unreadable::notPermitted
                                                             : Unreadable::unknown;
    // Only the first 512 bytes are sniffed, fewer for a shorter file; movie formats count as no
    // picture here.
    const orv::ContentFormat format = orv::ContentSniffer::sniffBytes(file.read(512));
    if (format == orv::ContentFormat::Unknown || orv::ContentSniffer::isMovie(format))
        return Unreadable::notAPicture;
    // A known picture format that the reader refuses for its size is reported as that refusal
    // rather than as damage.
    if (const Unreadable refused = refusal(path); refused != Unreadable::unknown)
        return refused;
    // A picture format the readers know, whose properties could not be read all the same.
    return Unreadable::damaged;
}

MetadataReader::Unreadable MetadataReader::refusal(const QString& path)
{
    // `none` falls through to unknown, which callers read as nothing to report.
    switch (orv::ImageIO::refusalOf(path)) {
    case orv::PictureRefusal::none:
        break;
    case orv::PictureRefusal::tooManyPixels:
        return Unreadable::tooManyPixels;
    case orv::PictureRefusal::wholeCodingTooLarge:
        return Unreadable::wholeCodingTooLarge;
    }
    return Unreadable::unknown;
}

void MetadataReader::readWhyUnreadable(const QUrl& url)
{
    // A non-local URL is answered gone without touching the disk; the URL also tags the signal so
    // the receiver can match the reason to its file.
    read([url] { return url.isLocalFile() ? whyUnreadable(url.toLocalFile()) : Unreadable::gone; },
         [this, url](Unreadable why) { emit whyUnreadableRead(url, why); });
}

void MetadataReader::readVideo(const QUrl& url)
{
    read([url] { return loadVideoMetadata(url); },
         [this](const VideoMetadata& metadata) { emit videoRead(metadata); });
}
