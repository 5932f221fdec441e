#include "platform/JpegLosslessTransform.h"

#include "platform/ImageIO.h"
#include "platform/JpegScanCheck.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <turbojpeg.h>

namespace orv {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TransformHandle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TurboBuffer = std::unique_ptr<unsigned char, BufferFree>;

int turboOperation(JpegLosslessTransform::Operation operation)
{
    using Op = JpegLosslessTransform::Operation;
    switch (operation) {
    case Op::none:
        return TJXOP_NONE;
    case Op::flipHorizontal:
        return TJXOP_HFLIP;
    case Op::flipVertical:
        return TJXOP_VFLIP;
    case Op::transpose:
        return TJXOP_TRANSPOSE;
    case Op::transverse:
        return TJXOP_TRANSVERSE;
    case Op::rotate90:
        return TJXOP_ROT90;
    case Op::rotate180:
        return TJXOP_ROT180;
    case Op::rotate270:
        return TJXOP_ROT270;
    }
    return TJXOP_NONE;
}

// What the transform needs to know of the markers before the first scan.
struct HeaderFacts {
    bool progressive = false;
    QByteArray iccSegments; // every APP2 "ICC_PROFILE" segment, markers included, in order
};

HeaderFacts readHeader(const QByteArray& jpeg)
{
    HeaderFacts facts;
    const auto* data = reinterpret_cast<const uchar*>(jpeg.constData());
    const qsizetype size = jpeg.size();
    qsizetype pos = 2; // after SOI
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            break;
        const uchar marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image
            break;
        const qsizetype length = (qsizetype(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            break;
        // Progressive Huffman and arithmetic frames.
        if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE)
            facts.progressive = true;
        static const QByteArray iccId("ICC_PROFILE\0", 12);
        if (marker == 0xE2 && length >= 2 + iccId.size() &&
            jpeg.mid(pos + 4, iccId.size()) == iccId)
            facts.iccSegments += jpeg.mid(pos, 2 + length);
        pos += 2 + length;
    }
    return facts;
}

// Puts the colour profile segments after SOI and the JFIF or Adobe segment that follows
// it, where readers look for them.
QByteArray withColourProfile(const QByteArray& jpeg, const QByteArray& iccSegments)
{
    if (iccSegments.isEmpty() || jpeg.size() < 4)
        return jpeg;
    qsizetype at = 2;
    const auto* data = reinterpret_cast<const uchar*>(jpeg.constData());
    while (at + 4 <= jpeg.size() && data[at] == 0xFF &&
           (data[at + 1] == 0xE0 || data[at + 1] == 0xEE)) {
        const qsizetype length = (qsizetype(data[at + 2]) << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        at += 2 + length;
    }
    QByteArray result;
    result.reserve(jpeg.size() + iccSegments.size());
    result.append(jpeg.constData(), at);
    result.append(iccSegments);
    result.append(jpeg.constData() + at, jpeg.size() - at);
    return result;
}

} // namespace

bool JpegLosslessTransform::swapsAxes(Operation operation)
{
    switch (operation) {
    case Operation::transpose:
    case Operation::transverse:
    case Operation::rotate90:
    case Operation::rotate270:
        return true;
    default:
        return false;
    }
}

namespace {

struct Attempt {
    std::optional<JpegLosslessTransform::Result> result;
    // The library only warned: the new file is complete unless the warning was about damage,
    // which the scan check tells from a quirk.
    bool warned = false;
};

Attempt transform(const QByteArray& jpeg, JpegLosslessTransform::Operation operation)
{
    Attempt attempt;
    TransformHandle handle(tjInitTransform());
    if (!handle)
        return attempt;
    const auto* source = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto sourceSize = static_cast<unsigned long>(jpeg.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    // A warning here still leaves the header read.
    if (tjDecompressHeader3(handle.get(), source, sourceSize, &width, &height, &subsampling,
                            &colourspace) != 0 &&
        tjGetErrorCode(handle.get()) != TJERR_WARNING)
        return attempt;
    // The coefficients of the whole picture are held in memory: the decoders' limit applies.
    if (width <= 0 || height <= 0 || ImageIO::exceedsPixelLimit(width, height))
        return attempt;

    const HeaderFacts facts = readHeader(jpeg);
    tjtransform transform{};
    transform.op = turboOperation(operation);
    // Refuse rather than trim: the caller turns such a picture by decoding it.
    transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE;
    if (facts.progressive)
        transform.options |= TJXOPT_PROGRESSIVE;
    // Room for the whole new file from the start: grown step by step, the buffer would be
    // copied again and again. The library still enlarges it should it not suffice.
    unsigned long outputSize =
        std::max(tjBufSize(width, height, subsampling), tjBufSize(height, width, subsampling));
    unsigned char* output = nullptr;
    if (outputSize <= static_cast<unsigned long>(std::numeric_limits<int>::max()))
        output = tjAlloc(static_cast<int>(outputSize));
    if (output)
        output[0] = 0; // a buffer the library never wrote holds no JPEG
    else
        outputSize = 0;
    // A hostile progressive file could otherwise keep the decoder busy with endless scans.
    // TurboJPEG goes on past a warning, and reports it as a failure at the end.
    const int status = tjTransform(handle.get(), source, sourceSize, 1, &output, &outputSize,
                                   &transform, TJFLAG_LIMITSCANS);
    const TurboBuffer owned(output);
    if (status != 0) {
        attempt.warned = tjGetErrorCode(handle.get()) == TJERR_WARNING;
        if (!attempt.warned)
            return attempt;
    }
    if (!output || outputSize < 2 || output[0] != 0xFF)
        return attempt;
    const QByteArray moved(reinterpret_cast<const char*>(output), qsizetype(outputSize));
    const QSize size =
        JpegLosslessTransform::swapsAxes(operation) ? QSize(height, width) : QSize(width, height);
    attempt.result =
        JpegLosslessTransform::Result{withColourProfile(moved, facts.iccSegments), size};
    return attempt;
}

} // namespace

std::optional<JpegLosslessTransform::Result>
JpegLosslessTransform::apply(const QByteArray& jpeg, Operation operation, QString* damage)
{
    if (jpeg.size() < 4 || !jpeg.startsWith("\xFF\xD8"))
        return std::nullopt;
    Attempt attempt = transform(jpeg, operation);
    if (!attempt.warned || !attempt.result)
        return std::move(attempt.result);
    // Every coefficient is read, so a warning is all there is to tell damage by; which kind
    // it is, libjpeg's own reading of the scans says. A quirk (stray bytes, an unknown JFIF
    // revision or Adobe transform code) leaves the blocks as they are.
    const JpegScanCheck::Finding finding = JpegScanCheck::check(jpeg);
    if (finding.damage) {
        if (damage)
            *damage = *finding.damage;
        return std::nullopt;
    }
    // An error after a warning also reads as a warning, and leaves the new file unfinished:
    // only a whole one is taken.
    const JpegScanCheck::Finding made = JpegScanCheck::check(attempt.result->jpeg);
    if (!finding.readable || !made.readable || made.damage)
        return std::nullopt;
    return std::move(attempt.result);
}

} // namespace orv
