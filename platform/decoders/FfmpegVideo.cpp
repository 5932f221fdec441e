#include "platform/decoders/FfmpegVideo.h"

#include "platform/decoders/MediaInput.h"
#include "platform/decoders/VideoFrameScaler.h"

#include <QFile>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include <cmath>
#include <memory>

namespace orv {

namespace {

struct CodecDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// An open container with its best video stream.
struct OpenVideo {
    MediaInput::FormatContext format;
    AVStream* stream = nullptr;
    const AVCodec* codec = nullptr;
};

std::optional<OpenVideo> openVideo(const QString& path, QString* error)
{
    MediaInput::FormatContext format = MediaInput::open(path, error);
    if (!format)
        return std::nullopt;
    AVFormatContext* raw = format.get();
    OpenVideo video{std::move(format), nullptr, nullptr};
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &video.codec, 0);
    if (index < 0 || !video.codec) {
        setError(error, index == AVERROR_DECODER_NOT_FOUND
                            ? QStringLiteral("No decoder is available for the video track")
                            : QStringLiteral("The file has no video track"));
        return std::nullopt;
    }
    video.stream = raw->streams[index];
    return video;
}

// Clockwise degrees (0, 90, 180, 270) and a horizontal mirror that turn the coded frame
// upright, from the display matrix or, failing that, the "rotate" tag.
struct Orientation {
    int degrees = 0;
    bool mirrored = false;
};

Orientation streamOrientation(const AVStream* stream)
{
    Orientation result;
    double counterClockwise = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix) {
        const auto* m = reinterpret_cast<const int32_t*>(matrix);
        counterClockwise = av_display_rotation_get(m);
        result.mirrored = double(m[0]) * m[4] - double(m[1]) * m[3] < 0;
    } else if (const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        counterClockwise = -QString::fromUtf8(tag->value).toDouble();
    }
    if (!std::isfinite(counterClockwise))
        return result;
    // Reduced in double first: a tag such as 1e12 does not fit an int.
    double clockwise = std::fmod(-counterClockwise, 360.0);
    if (clockwise < 0)
        clockwise += 360.0;
    result.degrees = static_cast<int>(std::lround(clockwise / 90.0)) % 4 * 90;
    return result;
}

QSize pixelAspectSize(const AVStream* stream, int width, int height)
{
    const AVRational sar = stream->codecpar->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        width = std::max(1, int(std::lround(double(width) * sar.num / sar.den)));
    return QSize(width, height);
}

double durationOf(const AVFormatContext* format, const AVStream* stream)
{
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return double(format->duration) / AV_TIME_BASE;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    return std::nan("");
}

// Whether a container's codec tag reads as a four-character code: printable ASCII, perhaps
// ended early by zero bytes. MPEG transport streams keep a stream-type number there instead
// (0x1b for H.264), which is no name at all.
bool isReadableTag(uint32_t tag)
{
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = uint8_t(tag >> (8 * i));
        if (c == 0 && i > 0) {
            ended = true;
            continue;
        }
        if (ended || c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

QString codecName(const AVCodecParameters* parameters)
{
    return QString::fromLatin1(avcodec_get_name(parameters->codec_id));
}

QString fourccText(const AVCodecParameters* parameters)
{
    const uint32_t tag = parameters->codec_tag;
    if (!isReadableTag(tag))
        return codecName(parameters);
    QString text;
    for (int i = 0; i < 4 && (tag >> (8 * i) & 0xff) != 0; ++i)
        text.append(QLatin1Char(char(tag >> (8 * i) & 0xff)));
    return text;
}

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
    // A tag that is no readable code leaves the codec's name to speak for it.
    if (tag != 0 && !isReadableTag(tag))
        return std::nullopt;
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
    track.codecName = codecName(parameters);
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

// The most video packets one decoding pass sends to the decoder: a frame near the start of
// a clip is reached long before, and a clip whose timestamps never reach the time asked for,
// or whose packets never decode, costs no more than this. The bytes read for the pass, the
// seek included, are held to MediaInput::readBudget as well: a file with no packets where
// they should be (a partly downloaded one) would otherwise be read to its end.
constexpr int kPacketBudget = 500;

enum class Start { Seek, FirstPacket };

struct DecodedFrame {
    OpenVideo video;
    Frame frame;
};

// The first frame at or after `seconds`, or the last one decoded when the stream ends or the
// budget is spent first. With Start::Seek the demuxer first seeks to the keyframe before that
// time, and `sought` says whether it did.
std::optional<DecodedFrame> decodeFrame(const QString& path, double seconds, Start start,
                                        bool* sought, QString* error)
{
    auto video = openVideo(path, error);
    if (!video)
        return std::nullopt;
    AVStream* stream = video->stream;
    if (MediaInput::exceedsFrameLimit(stream->codecpar->width, stream->codecpar->height)) {
        setError(error, QStringLiteral("The video frame is too large"));
        return std::nullopt;
    }
    CodecContext codec(avcodec_alloc_context3(video->codec));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0) {
        setError(error, QStringLiteral("The video decoder could not be set up"));
        return std::nullopt;
    }
    codec->max_pixels = MediaInput::maxFramePixels;
    // One frame is wanted: decoder threads would only add start-up and frame latency, and
    // many frames are extracted side by side anyway.
    codec->thread_count = 1;
    const int opened = avcodec_open2(codec.get(), video->codec, nullptr);
    if (opened < 0) {
        setError(error, QStringLiteral("The video decoder could not be opened: %1")
                            .arg(MediaInput::errorText(opened)));
        return std::nullopt;
    }

    MediaInput::limitReading(video->format.get(), MediaInput::readBudget);
    const double timeBase = av_q2d(stream->time_base);
    const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const int64_t target = first + int64_t(std::llround(std::max(0.0, seconds) / timeBase));
    if (start == Start::Seek && target > first) {
        av_seek_frame(video->format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD);
        if (sought)
            *sought = true;
    }

    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    Frame kept(av_frame_alloc());
    if (!packet || !frame || !kept) {
        setError(error, QStringLiteral("Out of memory"));
        return std::nullopt;
    }
    bool haveFrame = false;
    bool reached = false;
    bool draining = false;
    int sent = 0;
    while (!reached) {
        if (!draining) {
            const int read = sent < kPacketBudget ? av_read_frame(video->format.get(), packet.get())
                                                  : AVERROR_EOF;
            if (read < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else {
                if (packet->stream_index == stream->index) {
                    avcodec_send_packet(codec.get(), packet.get());
                    ++sent;
                }
                av_packet_unref(packet.get());
            }
        }
        for (;;) {
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == AVERROR(EAGAIN))
                break;
            if (received < 0) {
                if (draining)
                    reached = true; // end of stream: the last frame decoded stands
                break;
            }
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            haveFrame = true;
            const int64_t pts = kept->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE || pts >= target) {
                reached = true;
                break;
            }
        }
    }
    if (!haveFrame) {
        setError(error, QStringLiteral("No frame could be decoded"));
        return std::nullopt;
    }
    return DecodedFrame{std::move(*video), std::move(kept)};
}

} // namespace

std::optional<VideoInfo> FfmpegVideo::probe(const QString& path, QString* error)
{
    auto video = openVideo(path, error);
    if (!video)
        return std::nullopt;
    const AVCodecParameters* parameters = video->stream->codecpar;
    VideoInfo info;
    info.durationSeconds = durationOf(video->format.get(), video->stream);
    info.storedSize = QSize(parameters->width, parameters->height);
    const Orientation orientation = streamOrientation(video->stream);
    info.rotationDegrees = orientation.degrees;
    QSize display = pixelAspectSize(video->stream, parameters->width, parameters->height);
    if (orientation.degrees % 180 != 0)
        display.transpose();
    info.displaySize = display;
    AVRational rate = video->stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = video->stream->r_frame_rate;
    info.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    info.codecFourcc = fourccText(parameters);
    const AVDictionaryEntry* created =
        av_dict_get(video->format->metadata, "creation_time", nullptr, 0);
    if (!created)
        created = av_dict_get(video->stream->metadata, "creation_time", nullptr, 0);
    if (created) {
        QDateTime date =
            QDateTime::fromString(QString::fromUtf8(created->value), Qt::ISODateWithMs);
        if (date.isValid())
            info.creationDate = date;
    }
    return info;
}

std::optional<QImage> FfmpegVideo::frameAt(const QString& path, double seconds, QSize maxSize,
                                           QString* error)
{
    bool sought = false;
    auto decoded = decodeFrame(path, seconds, Start::Seek, &sought, error);
    // Without an index (MPEG-TS) a seek can land past the only keyframe, and nothing decodes
    // from there: the frame then comes from the first packet on.
    if (!decoded && sought)
        decoded = decodeFrame(path, seconds, Start::FirstPacket, nullptr, error);
    if (!decoded)
        return std::nullopt;
    const AVStream* stream = decoded->video.stream;
    const AVFrame* kept = decoded->frame.get();

    const Orientation orientation = streamOrientation(stream);
    QSize display = pixelAspectSize(stream, kept->width, kept->height);
    if (orientation.degrees % 180 != 0)
        display.transpose();
    QSize fitted = display;
    if (maxSize.isValid() &&
        (display.width() > maxSize.width() || display.height() > maxSize.height()))
        fitted = display.scaled(maxSize, Qt::KeepAspectRatio);
    fitted = fitted.expandedTo(QSize(1, 1));
    QSize stored = fitted;
    if (orientation.degrees % 180 != 0)
        stored.transpose();
    auto image = VideoFrameScaler::scale(*kept, stored);
    if (!image) {
        setError(error, QStringLiteral("The frame could not be converted"));
        return std::nullopt;
    }
    QImage upright = *image;
    if (orientation.mirrored)
        upright = upright.mirrored(true, false);
    if (orientation.degrees != 0)
        upright = upright.transformed(QTransform().rotate(orientation.degrees));
    return upright;
}

std::optional<VideoAsset> FfmpegVideo::readAsset(const QString& path)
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
