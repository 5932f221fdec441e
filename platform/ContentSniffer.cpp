#include "platform/ContentSniffer.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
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
    const qsizetype boxEnd =
        std::min<qsizetype>(qFromBigEndian<quint32>(head.constData()), head.size());
    for (qsizetype offset = 16; offset + 4 <= boxEnd; offset += 4)
        if (isHeifBrand(QByteArrayView(head).sliced(offset, 4)))
            return ContentFormat::Heif;
    return ContentFormat::IsoMovie;
}

bool isOneOf(QByteArrayView tag, std::initializer_list<QByteArrayView> tags)
{
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// QuickTime files need not start with "ftyp": older ones and those of some cameras and
// editors open with a preview picture, user data, padding or the movie itself. The atoms
// are walked as FFmpeg's QuickTime probe walks them, and the file is a movie when one of
// the atoms that probe counts is met; its brand decides when an "ftyp" comes later. Text
// (playlists, concat lists) never gets that far: its first four bytes, read as a size,
// reach past the head at once.
std::optional<ContentFormat> quickTimeFormat(const QByteArray& head)
{
    const QByteArrayView view(head);
    bool movie = false;
    qsizetype offset = 0;
    while (offset + 8 <= view.size()) {
        quint64 size = qFromBigEndian<quint32>(view.data() + offset);
        quint64 smallest = 8;
        if (size == 1 && offset + 16 <= view.size()) {
            size = qFromBigEndian<quint64>(view.data() + offset + 8);
            smallest = 16;
        } else if (size == 0) {
            size = quint64(view.size() - offset); // to the end of the file
        }
        if (size < smallest) {
            offset += 4;
            continue;
        }
        const QByteArrayView tag = view.sliced(offset + 4, 4);
        if (tag == "ftyp") {
            // A JPEG 2000 or JPEG XL picture has a file type box of its own brand.
            if (offset + 12 <= view.size() &&
                isOneOf(view.sliced(offset + 8, 4), {"jp2 ", "jpx ", "jxl "}))
                return std::nullopt;
            return isoFormat(head.mid(offset));
        }
        if (isOneOf(tag, {"moov", "mdat", "pnot", "udta", "wide", "free", "junk", "pict", "ediw",
                          "skip", "uuid", "prfl", QByteArrayView("\x82\x82\x7F\x7D", 4)}))
            movie = true;
        if (size > quint64(view.size() - offset))
            break;
        offset += qsizetype(size);
    }
    if (movie)
        return ContentFormat::IsoMovie;
    return std::nullopt;
}

// An MPEG transport stream: a sync byte every 188 bytes, or every 192 where each packet has
// a four-byte time code in front (AVCHD and Blu-ray .mts and .m2ts).
bool isTransportStream(const QByteArray& head)
{
    const auto syncAt = [&head](qsizetype offset) {
        return head.size() > offset && head.at(offset) == 0x47;
    };
    return (syncAt(0) && syncAt(188)) || (syncAt(4) && syncAt(196));
}

// A raw HEVC stream (.hevc, .h265): a start code, then the header of a parameter set,
// delimiter or SEI unit of the base layer, the units an encoder writes first.
bool isRawHevc(const QByteArray& head)
{
    qsizetype unit = -1;
    if (startsWith(head, 0, QByteArrayView("\0\0\0\x01", 4)))
        unit = 4;
    else if (startsWith(head, 0, QByteArrayView("\0\0\x01", 3)))
        unit = 3;
    if (unit < 0 || head.size() < unit + 2)
        return false;
    const auto first = uchar(head.at(unit));
    const auto second = uchar(head.at(unit + 1));
    const int type = first >> 1 & 0x3F;
    const int layer = (first & 1) << 5 | second >> 3;
    return !(first & 0x80) && type >= 32 && type <= 40 && layer == 0 && (second & 7) != 0;
}

} // namespace

bool isRegularFile(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// The type is checked again on the open descriptor: the path may have been replaced by a
// FIFO since the stat.
int openRegularFile(const QString& path)
{
    if (!isRegularFile(path))
        return -1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<ContentFormat> sniff(const QString& path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return std::nullopt;
    QByteArray head(kHeadSize, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < head.size()) {
        const ssize_t got = ::read(fd, head.data() + filled, size_t(head.size() - filled));
        if (got > 0)
            filled += got;
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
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
    if (startsWith(head, 0, "\x1A\x45\xDF\xA3"))
        return ContentFormat::Matroska;
    if (startsWith(head, 0, "FLV\x01") || startsWith(head, 0, "OggS") ||
        startsWith(head, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11") ||
        startsWith(head, 0, "\x06\x0E\x2B\x34") || isTransportStream(head) ||
        startsWith(head, 0, QByteArrayView("\0\0\x01\xBA", 4)) || startsWith(head, 4, "RED1") ||
        startsWith(head, 4, "RED2") || isRawHevc(head))
        return ContentFormat::OtherMovie;
    return quickTimeFormat(head).value_or(ContentFormat::Unknown);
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
