#include "platform/decoders/MediaInput.h"

#include "platform/ContentSniffer.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orv {

namespace {

// The demuxers of the movie containers the library lists (MP4, QuickTime, 3GP, Matroska,
// WebM, AVI, MPEG transport and program streams, FLV, ASF, Ogg, MXF, R3D, raw HEVC). Every
// demuxer that reads further files is left out: playlists (HLS, DASH), concat lists, image
// sequences. A playlist named as a video and naming itself grows without end, a live one
// never ends, and one naming a FIFO blocks for ever.
constexpr char kMovieDemuxers[] = "mov,matroska,avi,mpegts,mpeg,flv,asf,ogg,mxf,r3d,hevc";

// How much of a file FFmpeg reads at a time.
constexpr int kReadBufferSize = 64 * 1024;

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

// The file's descriptor, behind the reader FFmpeg is given, and how much has been read
// through it. Reading ends, as at the end of the file, once `readLimit` bytes have been read.
struct FileHandle {
    int fd = -1;
    qint64 bytesRead = 0;
    qint64 readLimit = -1; // none
};

int readFile(void* opaque, uint8_t* buffer, int size)
{
    auto* handle = static_cast<FileHandle*>(opaque);
    const int fd = handle->fd;
    if (handle->readLimit >= 0) {
        const qint64 left = handle->readLimit - handle->bytesRead;
        if (left <= 0)
            return AVERROR_EOF;
        size = int(qMin<qint64>(size, left));
    }
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size_t(size));
        if (got > 0) {
            handle->bytesRead += got;
            return int(got);
        }
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<FileHandle*>(opaque)->fd;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, off_t(offset), whence);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

// Every further file or URL a container names is refused: only the file given is read.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Frees the reader made by openReader, its buffer and its descriptor.
void closeReader(AVIOContext* reader)
{
    if (!reader)
        return;
    auto* handle = static_cast<FileHandle*>(reader->opaque);
    av_freep(&reader->buffer);
    avio_context_free(&reader);
    if (handle) {
        ::close(handle->fd);
        delete handle;
    }
}

struct ReaderCloser {
    void operator()(AVIOContext* reader) const { closeReader(reader); }
};
using Reader = std::unique_ptr<AVIOContext, ReaderCloser>;

// A reader over the regular file at `path`, opened without blocking: a FIFO put in its
// place after the check is refused on the open descriptor.
Reader openReader(const QString& path)
{
    const int fd = ContentSniffer::openRegularFile(path);
    if (fd < 0)
        return {};
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
    auto* handle = new FileHandle{fd};
    AVIOContext* reader = buffer ? avio_alloc_context(buffer, kReadBufferSize, 0, handle, &readFile,
                                                      nullptr, &seekFile)
                                 : nullptr;
    if (!reader) {
        av_free(buffer);
        ::close(fd);
        delete handle;
        return {};
    }
    return Reader(reader);
}

// The first bytes of the reader's file, the reader left at the start.
QByteArray headOf(AVIOContext* reader)
{
    const int fd = static_cast<FileHandle*>(reader->opaque)->fd;
    QByteArray head(256, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::pread(fd, head.data() + filled, size_t(head.size() - filled), filled);
        if (got > 0)
            filled += got;
        else if (got == 0 || errno != EINTR)
            break;
    }
    head.truncate(filled);
    return head;
}

} // namespace

void MediaInput::Closer::operator()(AVFormatContext* context) const
{
    // The reader is ours: FFmpeg leaves a reader it was given open.
    AVIOContext* reader = context ? context->pb : nullptr;
    avformat_close_input(&context);
    closeReader(reader);
}

void MediaInput::limitReading(AVFormatContext* format, qint64 bytes)
{
    auto* handle = static_cast<FileHandle*>(format->pb->opaque);
    handle->readLimit = bytes < 0 ? -1 : handle->bytesRead + bytes;
    // A reader that met the last limit has said "end of file"; it may read again.
    format->pb->eof_reached = 0;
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
    Reader reader = openReader(path);
    if (!reader) {
        setError(error, QStringLiteral("The file could not be opened"));
        return {};
    }
    // Decided by content before FFmpeg probes anything: a playlist, a concat list or a
    // picture named as a video never reaches its demuxers.
    if (!ContentSniffer::isMovie(ContentSniffer::sniffBytes(headOf(reader.get())))) {
        setError(error, QStringLiteral("The file is not a movie"));
        return {};
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        setError(error, QStringLiteral("Out of memory"));
        return {};
    }
    raw->pb = reader.get();
    // Probing stops at the budget too: a damaged or partly downloaded file (a header, then
    // gigabytes of zeros) is otherwise scanned to its end for packets that never come.
    static_cast<FileHandle*>(reader->opaque)->readLimit = MediaInput::readBudget;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &refuseNestedOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kMovieDemuxers, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // On failure FFmpeg frees the context, and the reader stays with us.
    const int opened =
        avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        setError(error, QStringLiteral("The file could not be opened: %1").arg(errorText(opened)));
        return {};
    }
    reader.release();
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
    limitReading(raw, -1);
    return format;
}

} // namespace orv
