#include "platform/VideoAsset.h"

#include "platform/MediaInput.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <memory>

namespace orv {

namespace {

const AVStream* firstVideoStream(const AVFormatContext* format)
{
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

double containerDuration(const AVFormatContext* format)
{
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    double longest = std::nan("");
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
            continue;
        const double seconds = double(stream->duration) * av_q2d(stream->time_base);
        if (std::isnan(longest) || seconds > longest)
            longest = seconds;
    }
    return longest;
}

QTransform displayTransform(const AVStream* stream)
{
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!data)
        return {};
    // Row-major 3 x 3, a b c d in 16.16 fixed point; a point (x, y) goes to
    // (a x + c y, b x + d y).
    const auto* m = reinterpret_cast<const int32_t*>(data);
    constexpr double unit = 65536.0;
    return QTransform(m[0] / unit, m[1] / unit, m[3] / unit, m[4] / unit, 0, 0);
}

std::optional<quint32> mediaSubtype(const AVCodecParameters* parameters)
{
    unsigned int tag = parameters->codec_tag;
    if (tag == 0) {
        // Containers such as Matroska carry no four-character code; the QuickTime name of
        // the codec says the same thing.
        const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
        tag = av_codec_get_tag(tables, parameters->codec_id);
    }
    if (tag == 0)
        return std::nullopt;
    // FFmpeg keeps the first character in the lowest byte.
    return quint32((tag & 0xff) << 24 | (tag & 0xff00) << 8 | (tag >> 8 & 0xff00) | tag >> 24);
}

std::optional<VideoAsset::VideoTrack> videoTrack(const AVStream* stream)
{
    if (!stream)
        return std::nullopt;
    const AVCodecParameters* parameters = stream->codecpar;
    VideoAsset::VideoTrack track;
    double width = parameters->width;
    const AVRational sar = parameters->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0)
        width = width * sar.num / sar.den;
    track.naturalSize = QSizeF(width, parameters->height);
    track.preferredTransform = displayTransform(stream);
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    track.nominalFrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    track.mediaSubtype = mediaSubtype(parameters);
    return track;
}

bool namesCreationDate(const char* key)
{
    const QByteArray name = QByteArray(key).toLower();
    return name == "creation_time" || name == "com.apple.quicktime.creationdate" || name == "date";
}

std::optional<QDateTime> creationDateIn(const AVDictionary* metadata)
{
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (!namesCreationDate(entry->key))
            continue;
        if (auto date = VideoAsset::parseDate(QString::fromUtf8(entry->value)))
            return date;
    }
    return std::nullopt;
}

} // namespace

std::optional<QDateTime> VideoAsset::parseDate(const QString& text)
{
    QString value = text.trimmed();
    if (value.size() >= 19 && value.at(10) == QLatin1Char(' '))
        value[10] = QLatin1Char('T');
    // Qt reads at most milliseconds and wants the zone offset with a colon.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    value.replace(fraction, QStringLiteral("\\1"));
    static const QRegularExpression offset(QStringLiteral("([+-]\\d{2})(\\d{2})$"));
    if (value.size() > 19)
        value.replace(offset, QStringLiteral("\\1:\\2"));
    if (value.size() < 19) // a bare year or day names no moment
        return std::nullopt;
    QDateTime date = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<VideoAsset> VideoAsset::read(const QString& path)
{
    const MediaInput::FormatContext format = MediaInput::open(path);
    if (!format)
        return std::nullopt;
    VideoAsset asset;
    asset.durationSeconds = containerDuration(format.get());
    const AVStream* video = firstVideoStream(format.get());
    asset.firstVideoTrack = videoTrack(video);
    asset.creationDate = creationDateIn(format->metadata);
    if (!asset.creationDate && video)
        asset.creationDate = creationDateIn(video->metadata);
    return asset;
}

} // namespace orv
