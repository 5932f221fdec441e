#include "platform/ContentSniffer.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::ContentSniffer {

namespace {

// Enough for every magic number below, the brands of an ISO-BMFF "ftyp" box and the second
// sync byte of an MPEG transport stream.
constexpr int kHeadSize = 256;

bool startsWith(const QByteArray& head, int offset, QByteArrayView magic)
{
    return head.size() >= offset + magic.size() &&
           QByteArrayView(head).sliced(offset, magic.size()) == magic;
}

quint32 bigEndian32(const QByteArray& head, int offset)
{
    const auto* p = reinterpret_cast<const uchar*>(head.constData() + offset);
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

bool isHeifBrand(QByteArrayView brand)
{
    static constexpr QByteArrayView kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                 "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    for (QByteArrayView known : kBrands)
        if (brand == known)
            return true;
    return false;
}

// An ISO-BMFF file names what it is in its first box, "ftyp": a major brand and a list of
// compatible ones.
ContentFormat isoFormat(const QByteArray& head)
{
    if (head.size() < 12)
        return ContentFormat::IsoMovie;
    const QByteArrayView major = QByteArrayView(head).sliced(8, 4);
    if (major == "crx ")
        return ContentFormat::CanonCr3;
    if (isHeifBrand(major))
        return ContentFormat::Heif;
    const qsizetype boxEnd = std::min<qsizetype>(bigEndian32(head, 0), head.size());
    for (qsizetype offset = 16; offset + 4 <= boxEnd; offset += 4)
        if (isHeifBrand(QByteArrayView(head).sliced(offset, 4)))
            return ContentFormat::Heif;
    return ContentFormat::IsoMovie;
}

// Old QuickTime files start with a movie atom instead of "ftyp".
bool isQuickTimeAtom(const QByteArray& head)
{
    for (QByteArrayView atom : {"moov", "mdat", "wide", "free", "skip", "pnot"})
        if (startsWith(head, 4, atom))
            return true;
    return false;
}

} // namespace

bool isRegularFile(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

std::optional<ContentFormat> sniff(const QString& path)
{
    if (!isRegularFile(path))
        return std::nullopt;
    // Non-blocking, and checked again on the open descriptor: the path may have been
    // replaced by a FIFO since the stat.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    QByteArray head(kHeadSize, Qt::Uninitialized);
    qsizetype filled = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (filled < head.size()) {
            const ssize_t got = ::read(fd, head.data() + filled, size_t(head.size() - filled));
            if (got > 0)
                filled += got;
            else if (got == 0 || errno != EINTR)
                break;
        }
    } else {
        filled = -1;
    }
    ::close(fd);
    if (filled < 0)
        return std::nullopt;
    head.truncate(filled);
    return sniffBytes(head);
}

ContentFormat sniffBytes(const QByteArray& head)
{
    if (startsWith(head, 0, "\xFF\xD8\xFF"))
        return ContentFormat::Jpeg;
    if (startsWith(head, 0, "\x89PNG\r\n\x1A\n"))
        return ContentFormat::Png;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP"))
        return ContentFormat::WebP;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "AVI "))
        return ContentFormat::Avi;
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a"))
        return ContentFormat::Gif;
    if (startsWith(head, 0, "BM") && head.size() >= 14)
        return ContentFormat::Bmp;
    if (startsWith(head, 0, QByteArrayView("II*\0", 4)) && startsWith(head, 8, "CR\x02"))
        return ContentFormat::CanonCr2;
    if (startsWith(head, 0, QByteArrayView("II*\0", 4)) ||
        startsWith(head, 0, QByteArrayView("MM\0*", 4)))
        return ContentFormat::Tiff;
    if (startsWith(head, 0, "IIRO") || startsWith(head, 0, "IIRS") || startsWith(head, 0, "MMOR"))
        return ContentFormat::OlympusRaw;
    if (startsWith(head, 0, QByteArrayView("IIU\0", 4)))
        return ContentFormat::PanasonicRaw;
    if (startsWith(head, 0, "FUJIFILMCCD-RAW"))
        return ContentFormat::FujiRaw;
    if (startsWith(head, 4, "ftyp"))
        return isoFormat(head);
    if (isQuickTimeAtom(head))
        return ContentFormat::IsoMovie;
    if (startsWith(head, 0, "\x1A\x45\xDF\xA3"))
        return ContentFormat::Matroska;
    if (startsWith(head, 0, "FLV\x01") || startsWith(head, 0, "OggS") ||
        startsWith(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11") ||
        startsWith(head, 0, "\x06\x0E\x2B\x34") ||
        (head.size() > 188 && head.at(0) == 0x47 && head.at(188) == 0x47))
        return ContentFormat::OtherMovie;
    return ContentFormat::Unknown;
}

bool isSafeForExiv2(ContentFormat format)
{
    switch (format) {
    case ContentFormat::Jpeg:
    case ContentFormat::Png:
    case ContentFormat::WebP:
    case ContentFormat::Tiff:
    case ContentFormat::CanonCr2:
    case ContentFormat::OlympusRaw:
    case ContentFormat::PanasonicRaw:
        return true;
    default:
        return false;
    }
}

bool isMovie(ContentFormat format)
{
    switch (format) {
    case ContentFormat::IsoMovie:
    case ContentFormat::Matroska:
    case ContentFormat::Avi:
    case ContentFormat::OtherMovie:
        return true;
    default:
        return false;
    }
}

} // namespace orv::ContentSniffer
