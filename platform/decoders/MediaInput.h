#pragma once

#include <QString>
#include <memory>

struct AVFormatContext;

namespace orv {

// Opens a local media file for libavformat, the one way every video reader opens one.
//
// Only regular files are opened (a FIFO or a device would block or read for ever), and only
// files whose first bytes are those of a movie container; FFmpeg reads that one file through
// a reader of ours, with the demuxers of movie containers alone, and every further file or
// URL it names is refused (a playlist or concat list dressed as a video recurses, hangs or
// blocks). FFmpeg's own console diagnostics are off, and the decoders that probing runs are
// held to maxFramePixels. Nothing throws.
class MediaInput {
public:
    // The largest video frame read, in pixels (8192 x 8192). The largest recorded formats
    // (8K, 360-degree 11K) stay below it; a picture above it, such as a tiny still image
    // dressed as a video that declares 85 megapixels, would cost seconds of decoding at
    // every read.
    static constexpr long long maxFramePixels = 8192LL * 8192LL;

    struct Closer {
        void operator()(AVFormatContext* context) const;
    };
    using FormatContext = std::unique_ptr<AVFormatContext, Closer>;

    // The opened file with its streams probed; empty on failure, with a readable reason in
    // `error` when given.
    static FormatContext open(const QString& path, QString* error = nullptr);

    // The most bytes read to open a file and probe its streams, and the most a search for one
    // frame reads. A frame near the start of a clip is reached long before (this is five
    // seconds of a 100 Mbit/s camera clip); a file that holds no packets where they should be
    // (a partly downloaded one, whose missing part reads as zeros) is given up on here, not
    // at its end.
    static constexpr qint64 readBudget = qint64(64) << 20;

    // From now on at most `bytes` more are read from the file, then reading ends as at the
    // end of the file; a negative `bytes` lifts the limit. `format` must come from open().
    static void limitReading(AVFormatContext* format, qint64 bytes);

    // Whether a frame of `width` x `height` is above maxFramePixels.
    static bool exceedsFrameLimit(long long width, long long height);

    // FFmpeg's text for an error code.
    static QString errorText(int code);
};

} // namespace orv
