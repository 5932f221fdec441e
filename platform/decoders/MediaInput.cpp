#include "platform/decoders/MediaInput.h"

#include "platform/ContentSniffer.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <mutex>
#include <vector>

namespace orv {

namespace {

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// One dictionary of decoder options per stream, freed with the list.
class StreamOptions {
public:
    explicit StreamOptions(unsigned count) : m_options(count, nullptr)
    {
        const QByteArray limit = QByteArray::number(MediaInput::maxFramePixels);
        for (AVDictionary*& options : m_options)
            av_dict_set(&options, "max_pixels", limit.constData(), 0);
    }
    ~StreamOptions()
    {
        for (AVDictionary*& options : m_options)
            av_dict_free(&options);
    }
    StreamOptions(const StreamOptions&) = delete;
    StreamOptions& operator=(const StreamOptions&) = delete;
    AVDictionary** data() { return m_options.empty() ? nullptr : m_options.data(); }

private:
    std::vector<AVDictionary*> m_options;
};

} // namespace

void MediaInput::Closer::operator()(AVFormatContext* context) const
{
    avformat_close_input(&context);
}

QString MediaInput::errorText(int code)
{
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

bool MediaInput::exceedsFrameLimit(long long width, long long height)
{
    return width > 0 && height > 0 && width * height > maxFramePixels;
}

MediaInput::FormatContext MediaInput::open(const QString& path, QString* error)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    if (!ContentSniffer::isRegularFile(path)) {
        setError(error, QStringLiteral("The file is not a regular file"));
        return {};
    }
    // FFmpeg reads a PNG as a one-frame video and inflates its text chunks without a bound.
    if (ContentSniffer::isHostilePng(path)) {
        setError(error, QStringLiteral("The file's chunks claim more data than it holds"));
        return {};
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* raw = nullptr;
    const int opened =
        avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        setError(error, QStringLiteral("The file could not be opened: %1").arg(errorText(opened)));
        return {};
    }
    FormatContext format(raw);
    // A frame size the container declares is refused before anything is decoded.
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVCodecParameters* parameters = raw->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO &&
            exceedsFrameLimit(parameters->width, parameters->height)) {
            setError(error, QStringLiteral("The video frame is too large"));
            return {};
        }
    }
    StreamOptions streamOptions(raw->nb_streams);
    const int found = avformat_find_stream_info(raw, streamOptions.data());
    if (found < 0) {
        setError(error, QStringLiteral("The file could not be read: %1").arg(errorText(found)));
        return {};
    }
    return format;
}

} // namespace orv
