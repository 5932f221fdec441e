/*
 * Writes a folder of malformed, mislabelled and special files and returns a list of the ones
 * actually made, each with the fault it provokes and flags saying whether the file is sound or
 * special. Most files are built in memory from small pieces: ISO-BMFF boxes from isoBox and
 * isoFile, PNG chunks spliced in after IHDR with their zlib CRC, JPEGs with a rewritten frame
 * header, and zlib streams produced piece by piece by deflatedRun. Movies and HEIC pictures start
 * from real encoder output, which is written to a scratch file, read back and deleted, then cut,
 * bit-flipped or patched in place. Special files come straight from POSIX calls.
 */
#include "HostileFiles.h"

#include "MediaFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace HostileFiles {

namespace {

// True only when the file opened and every byte was written. A short write counts as failure, so
// add leaves that case out.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable file gives an empty array, which callers treat like a missing encoder.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Four bytes, most significant first, as box sizes and PNG lengths are stored: 14 gives 00 00 00
// 0E.
QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Overwrites the 32-bit big-endian field `offsetFromType` bytes after the type of every box
// of `type` (the size field sits at -4); false when there is none.
bool patchBoxField(QByteArray& bytes, const QByteArray& type, int offsetFromType, quint32 value)
{
    // Every match of the type bytes is patched, not only real box headers. A match in the first
    // four bytes, or one too near the end for the field, ends the search.
    bool patched = false;
    for (qsizetype at = bytes.indexOf(type); at >= 4 && at + offsetFromType + 4 <= bytes.size();
         at = bytes.indexOf(type, at + 1)) {
        qToBigEndian(value, bytes.data() + at + offsetFromType);
        patched = true;
    }
    return patched;
}

// A HEIC picture from libheif's encoder, or nothing when the encoder is missing.
QByteArray encodedHeic(const QString& scratch)
{
    // libheif writes the picture to disk, so the scratch file is read back and then removed; a
    // false return means there is no encoder.
    if (!MediaFixtures::writeHeic(scratch, QSize(64, 48)))
        return {};
    QByteArray bytes = readBytes(scratch);
    QFile::remove(scratch);
    return bytes;
}

// A short clip from ffmpeg, or nothing when ffmpeg is missing.
QByteArray encodedClip(const QString& scratch)
{
    if (!MediaFixtures::hasFfmpeg() || !MediaFixtures::writeClip(scratch, 1.0, QSize(64, 48), 10))
        return {};
    QByteArray bytes = readBytes(scratch);
    QFile::remove(scratch);
    return bytes;
}

// Flips bytes all through the file past its first header, the way a bad sector or a broken
// transfer damages it; always the same bytes, so that a failure can be reproduced.
QByteArray mutated(QByteArray bytes)
{
    // Starting at byte 48 and then every 37th byte (48, 85, 122...), each byte is XORed with 0x5A.
    // A file of 48 bytes or fewer comes back unchanged.
    for (qsizetype i = 48; i < bytes.size(); i += 37)
        bytes[i] = char(bytes.at(i) ^ 0x5A);
    return bytes;
}

} // namespace

QByteArray jpegClaiming(QSize claimed, bool progressive)
{
    // A sound 64x64 picture is encoded first, so everything except the frame's size fields stays
    // valid.
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return {};
    // The frame header: FF C0 (baseline) or FF C2 (progressive), length, precision,
    // height, width.
    const qsizetype frame = bytes.indexOf(progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (frame < 0)
        return {};
    // Offset 5 past the marker skips the two marker bytes, the two length bytes and the precision
    // byte. Both sizes are stored as 16 bits, so a claim above 65535 is cut to its low 16 bits.
    qToBigEndian(quint16(claimed.height()), bytes.data() + frame + 5);
    qToBigEndian(quint16(claimed.width()), bytes.data() + frame + 7);
    return bytes;
}

bool writeJpegWithHugeThumbnail(const QString& path, QSize claimed)
{
    if (!MediaFixtures::writeJpeg(path, QSize(64, 48)))
        return false;
    const QByteArray thumbnail = jpegClaiming(claimed, true);
    try {
        // exiv2 reopens the file written above and rewrites its metadata in place. The existing
        // EXIF is kept, a camera model is added and the thumbnail is replaced; any exception exiv2
        // throws becomes false.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Image.Model"] = "Hostile";
        Exiv2::ExifThumb(exif).setJpegThumbnail(
            reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()), long(thumbnail.size()));
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QByteArray isoBox(const QByteArray& type, const QByteArray& payload, qint64 declaredSize)
{
    // The 32-bit size field counts its own eight header bytes, so a 6-byte payload gives 14. A
    // declared size is cut to 32 bits and need not match the payload.
    const qint64 size = declaredSize >= 0 ? declaredSize : 8 + payload.size();
    return bigEndian32(quint32(size)) + type + payload;
}

QByteArray isoFile(const QByteArray& majorBrand, const QByteArray& boxes)
{
    // The ftyp payload is the major brand, minor version 0, then the compatible brands (the major
    // one and isom). For a four-byte brand the box is 24 bytes.
    const QByteArray brands = majorBrand + bigEndian32(0) + majorBrand + "isom";
    return isoBox("ftyp", brands) + boxes;
}

bool makeFifo(const QString& path)
{
    // Mode 0600 before the umask; false when the path already exists or the call fails.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeSocket(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // The path must leave room for a terminating zero, which the zeroed address supplies.
    if (size_t(native.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // The socket file stays on disk after the descriptor is closed.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

QByteArray pngWithChunk(const QByteArray& type, const QByteArray& data, qint64 declaredLength)
{
    // Qt's PNG writer supplies the signature, IHDR and everything after it for a 1x1 red picture.
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(pixel);
    // The signature and the 25 bytes of the IHDR chunk come first.
    constexpr qsizetype afterHeader = 8 + 25;
    const QByteArray typed = type + data;
    // The CRC covers the type and the data but not the length field, as PNG requires.
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
    // A declared length beyond the data gives a file cut off inside the chunk: no CRC and none of
    // the rest of the picture follows.
    if (declaredLength > data.size())
        return png.left(afterHeader) + bigEndian32(quint32(declaredLength)) + typed;
    // Otherwise the chunk is whole, and the rest of the original PNG follows it unchanged.
    return png.left(afterHeader) + bigEndian32(quint32(data.size())) + typed + bigEndian32(crc) +
           png.mid(afterHeader);
}

QByteArray withPngChunk(const QByteArray& png, const QByteArray& type, const QByteArray& data)
{
    // Assumes png starts with the signature and a 13-byte IHDR, as Qt writes it. The new chunk
    // goes between IHDR and whatever follows.
    constexpr qsizetype afterHeader = 8 + 25;
    const QByteArray typed = type + data;
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())));
    return png.left(afterHeader) + bigEndian32(quint32(data.size())) + typed + bigEndian32(crc) +
           png.mid(afterHeader);
}

QByteArray pngWithRepeatedChunk(const QByteArray& type, const QByteArray& data, int count)
{
    const QByteArray png = pngWithChunk(type, data);
    constexpr qsizetype afterHeader = 8 + 25;
    // The chunk as pngWithChunk placed it: 4 length bytes, 4 type bytes, the data and 4 CRC bytes,
    // so 12 more than the data for a four-byte type.
    const QByteArray chunk = png.mid(afterHeader, data.size() + 12);
    QByteArray out = png.left(afterHeader);
    out.reserve(png.size() + chunk.size() * (count - 1));
    // count copies go where the single chunk was; a count of 0 leaves the plain picture.
    for (int i = 0; i < count; ++i)
        out += chunk;
    return out + png.mid(afterHeader + chunk.size());
}

QByteArray deflatedZeros(qint64 size)
{
    return deflatedRun(size, '\0');
}

QByteArray deflatedRun(qint64 size, char byte)
{
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    // The same 1 MiB buffer is fed in again and again, so memory stays at this buffer plus the
    // compressed output however large size is.
    const QByteArray zeros(1 << 20, byte);
    QByteArray out;
    char piece[64 * 1024];
    // Each round hands deflate at most 1 MiB, so 200 MiB takes 200 rounds. A size of 0 makes one
    // round with no input and still finishes the stream.
    for (qint64 left = size;;) {
        const qint64 now = std::min<qint64>(left, zeros.size());
        left -= now;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(now);
        // Only the round that takes the last input asks for Z_FINISH, so the output is one
        // complete zlib stream.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // Output is drained in 64 KiB pieces. The loop continues while a piece fills completely
        // and, on the final round, until deflate reports the end of the stream.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(piece);
            stream.avail_out = sizeof piece;
            status = deflate(&stream, flush);
            out.append(piece, qsizetype(sizeof piece - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (left == 0)
            break;
    }
    deflateEnd(&stream);
    return out;
}

bool makeDeviceLink(const QString& path)
{
    // QFile::link makes a symbolic link, so stat and open follow it to the device rather than to a
    // regular file.
    return QFile::link(QStringLiteral("/dev/zero"), path);
}

QList<Case> writeCorpus(const QString& folder)
{
    QDir().mkpath(folder);
    const auto at = [&folder](const QString& name) { return folder + QLatin1Char('/') + name; };
    QList<Case> cases;
    // Only files actually created become cases, so a missing tool or a failed write drops its case
    // silently.
    const auto add = [&](const QString& name, const QString& fault, bool written,
                         bool sound = false, bool special = false) {
        if (written)
            cases.append(Case{name, fault, sound, special});
    };

    // An empty array means ffmpeg is missing or failed, and every case built from that clip is
    // skipped.
    const QByteArray mkv = encodedClip(at(".scratch.mkv"));
    const QByteArray mp4 = encodedClip(at(".scratch.mp4"));
    if (!mkv.isEmpty()) {
        add("truncated.mkv", "a 360-byte Matroska file: exiv2's parser overflows the heap",
            writeBytes(at("truncated.mkv"), mkv.left(360)));
        add("damaged.mkv", "a Matroska file with flipped bytes",
            writeBytes(at("damaged.mkv"), mutated(mkv)));
        add("movie.png", "a Matroska movie named as a PNG picture",
            writeBytes(at("movie.png"), mkv), true);
        // ffmpeg needs an input file to copy from. The source is written, stream-copied with only
        // the rotation tag added, then removed.
        const QString source = at(".source.mkv");
        add("rotation-1e12.mkv", "a rotation tag of 1e12 degrees, beyond an int",
            writeBytes(source, mkv) &&
                MediaFixtures::runFfmpeg({"-i", source, "-c", "copy", "-metadata:s:v:0",
                                          "ROTATE=1e12", at("rotation-1e12.mkv")}),
            true);
        QFile::remove(source);
    }
    if (!mp4.isEmpty()) {
        add("truncated.mp4", "an MP4 file cut short",
            writeBytes(at("truncated.mp4"), mp4.left(mp4.size() * 3 / 5)));
        add("movie.jpg", "an MP4 movie named as a JPEG picture", writeBytes(at("movie.jpg"), mp4),
            true);
    }
    // A 64-bit box size of 0 inside the movie box: a reader that trusts it never advances.
    const QByteArray zeroLarge = bigEndian32(1) + "trak" + QByteArray(8, '\0');
    add("looping.mp4", "an MP4 box whose 64-bit size is 0",
        writeBytes(at("looping.mp4"),
                   isoFile("isom", isoBox("moov", zeroLarge) + isoBox("mdat", QByteArray(64, 1)))));

    const QByteArray heic = encodedHeic(at(".scratch.heic"));
    if (!heic.isEmpty()) {
        // Each mutation works on its own copy of the encoded picture.
        QByteArray badBox = heic;
        // One byte of the item location box's size: it now reaches far past the file.
        add("bad-box.heic", "a HEIC picture with one box size byte changed",
            patchBoxField(badBox, "iloc", -4, 0x00FFFF00) &&
                writeBytes(at("bad-box.heic"), badBox));
        // Both ispe fields are patched in every ispe box, so every item claims the same extents.
        QByteArray huge = heic;
        // The image spatial extents: version and flags, then width and height.
        add("huge.heic", "a HEIC picture claiming 20000x20000 pixels",
            patchBoxField(huge, "ispe", 8, 20000) && patchBoxField(huge, "ispe", 12, 20000) &&
                writeBytes(at("huge.heic"), huge));
    }
    // The hdlr payload: version, flags and a pre-defined word as zeros, the handler type pict,
    // then twelve reserved zero bytes and an empty name.
    const QByteArray handler = isoBox("hdlr", QByteArray(8, '\0') + "pict" + QByteArray(13, '\0'));
    // The meta box begins with its version and flags. Its iinf child carries only 6 payload bytes
    // but declares a size far past the end of the file.
    add("crafted.heic", "a HEIF meta box whose child claims two gigabytes",
        writeBytes(
            at("crafted.heic"),
            isoFile("heic", isoBox("meta", bigEndian32(0) + handler +
                                               isoBox("iinf", QByteArray(6, '\0'), 0x7FFFFFF0)))));
    // The uuid box holds two child boxes; the second starts with a little-endian TIFF header and
    // is padded with zeros.
    const QByteArray canonUuid = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48");
    const QByteArray canonBox =
        isoBox("uuid", canonUuid + isoBox("CNCV", "CanonCR3_001/00.09.00/00.00.00") +
                           isoBox("CMT1", QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(600, 0)));
    // The movie box declares a size that does not match its contents, and the media data box
    // follows it at its true position.
    add("bad-box.cr3", "a CR3 raw whose movie box size is wrong",
        writeBytes(at("bad-box.cr3"), isoFile("crx ", isoBox("moov", canonBox, 0x00FF0310) +
                                                          isoBox("mdat", QByteArray(64, 0)))));

    add("huge-progressive.jpg", "a 1 KB progressive JPEG claiming 20000x20000 pixels",
        writeBytes(at("huge-progressive.jpg"), jpegClaiming(QSize(20000, 20000), true)));
    add("huge-baseline.jpg", "a baseline JPEG claiming 30000x30000 pixels",
        writeBytes(at("huge-baseline.jpg"), jpegClaiming(QSize(30000, 30000), false)));
    add("huge-thumbnail.jpg", "a sound JPEG whose EXIF thumbnail claims 20000x20000 pixels",
        writeJpegWithHugeThumbnail(at("huge-thumbnail.jpg"), QSize(20000, 20000)), true);

    // libpng allocates what a chunk declares before reading it; FFmpeg's PNG decoder inflates
    // text in full.
    const QByteArray comment = QByteArray("Comment") + '\0' + '\0';
    // 64 zero bytes compress to a few bytes, so the file stays tiny while the length field claims
    // 1,000,000,000 and the file ends inside the chunk.
    add("text-claims-1gb.png", "a 100-byte PNG whose text chunk claims a gigabyte",
        writeBytes(at("text-claims-1gb.png"),
                   pngWithChunk("zTXt", comment + deflatedZeros(64), 1'000'000'000)));
    // Built once and shared by the two cases below: 200 MiB of zeros at best compression.
    const QByteArray bomb = deflatedZeros(qint64(200) << 20);
    // The pictures below are whole: their texts are left out and their pixels read.
    add("text-bomb.png", "a compressed text chunk of 200 KB that inflates to 200 MB",
        writeBytes(at("text-bomb.png"), pngWithChunk("zTXt", comment + bomb)), true);
    // The iCCP payload is the profile name icc, its terminator and compression method 0, followed
    // by the stream.
    add("profile-bomb.mp4", "a PNG named as a movie whose colour profile inflates to 200 MB",
        writeBytes(at("profile-bomb.mp4"),
                   pngWithChunk("iCCP", QByteArray("icc") + '\0' + '\0' + bomb)));

    // Text lists named as movies, which FFmpeg's playlist and concat demuxers would follow.
    add("playlist-self.mp4", "an HLS master playlist naming itself: memory grows without end",
        writeBytes(at("playlist-self.mp4"),
                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nplaylist-self.mp4\n"));
    // The live playlist is written only when its segment, a real one-second clip beside it, could
    // be made.
    if (MediaFixtures::hasFfmpeg() &&
        MediaFixtures::writeClip(at(".segment.ts"), 1.0, QSize(64, 48), 10))
        add("playlist-live.mp4", "a live HLS playlist, without an end: it is reloaded for ever",
            writeBytes(at("playlist-live.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                                                "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n"
                                                ".segment.ts\n"));
    // The FIFO stays in the folder as the playlist's only segment. This playlist has an end tag,
    // so only the FIFO blocks.
    add("playlist-fifo.mp4", "an HLS playlist whose segment is a FIFO: opening it blocks",
        makeFifo(at(".segment-fifo.ts")) &&
            writeBytes(at("playlist-fifo.mp4"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n"
                                                ".segment-fifo.ts\n#EXT-X-ENDLIST\n"));
    // Each list names its own file, so the mov and mp4 copies each recurse into themselves.
    for (const char* name : {"concat-self.mov", "concat-self.mp4"})
        add(QString::fromLatin1(name),
            "an ffconcat list naming itself: it recurses until no file descriptor is left",
            writeBytes(at(QString::fromLatin1(name)),
                       QByteArray("ffconcat version 1.0\nfile ") + name + "\n"));

    // Each text is harmless alone, and Qt keeps every one about five times over. (Texts of
    // letters: a text of zeros ends at its first byte for Qt.)
    const QByteArray megabyte = deflatedRun(1 << 20, 'a');
    // One compressed megabyte of letters repeated 63 times: every chunk has the same bytes and
    // CRC, and each inflates to 1 MiB.
    const QByteArray manyTexts = pngWithRepeatedChunk("zTXt", comment + megabyte, 63);
    add("many-texts.png", "63 compressed text chunks of 1 MB each in a 66 KB file",
        writeBytes(at("many-texts.png"), manyTexts), true);
    add("many-texts-png.jpg", "the PNG of 63 compressed texts named as a JPEG",
        writeBytes(at("many-texts-png.jpg"), manyTexts), true);
    // The iTXt header: the XMP keyword and its terminator, compression flag 1 and method 0, then
    // an empty language tag and an empty translated keyword, each terminated.
    const QByteArray xmp = QByteArray("XML:com.adobe.xmp") + '\0' + '\1' + '\0' + '\0' + '\0';
    add("many-xmp.png", "63 compressed international text chunks of 1 MB each",
        writeBytes(at("many-xmp.png"), pngWithRepeatedChunk("iTXt", xmp + megabyte, 63)), true);
    add("large-profile.png", "a colour profile that inflates to 60 MB",
        writeBytes(at("large-profile.png"),
                   pngWithChunk("iCCP",
                                QByteArray("icc") + '\0' + '\0' + deflatedZeros(qint64(60) << 20))),
        true);

    // special marks these as not regular files, and sound stays false because there is nothing to
    // decode.
    for (const char* name : {"fifo.jpg", "fifo.mp4", "fifo.heic", "fifo.nef"})
        add(QString::fromLatin1(name), "a FIFO: opening it blocks until a writer comes",
            makeFifo(at(QString::fromLatin1(name))), false, true);
    add("socket.jpg", "a Unix socket under a picture name", makeSocket(at("socket.jpg")), false,
        true);
    // Two links under media names, so both the movie readers and the picture readers meet the
    // endless device.
    add("zero.mp4", "a link to /dev/zero, which never ends", makeDeviceLink(at("zero.mp4")), false,
        true);
    add("zero.jpg", "a link to /dev/zero under a picture name", makeDeviceLink(at("zero.jpg")),
        false, true);
    return cases;
}

} // namespace HostileFiles
