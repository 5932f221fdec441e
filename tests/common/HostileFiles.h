#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

// Small hostile media files, generated on the fly: damaged and mislabelled movies, ISO-BMFF
// files with a broken box size, pictures whose header claims billions of pixels, PNG chunks
// that claim or inflate to gigabytes, and special files (FIFO, socket, device) under media names.
// Each is a few hundred bytes to a few kilobytes; together they reproduce every way a file in the
// user's folders has crashed, hung or exhausted the readers.
namespace HostileFiles {

struct Case {
    QString name;         // file name inside the corpus folder
    QString fault;        // what the file provokes in a careless reader
    bool sound = false;   // the file itself is sound: a decoder may give a picture
    bool special = false; // a FIFO, socket or device, not a regular file
};

// Writes the corpus into `folder` and returns its cases. Cases that need the `ffmpeg`
// command or a HEIC encoder are left out when those are missing.
QList<Case> writeCorpus(const QString& folder);

// A tiny JPEG (progressive or baseline) whose frame header claims `claimed` pixels.
QByteArray jpegClaiming(QSize claimed, bool progressive);

// A small sound JPEG whose EXIF thumbnail is a progressive JPEG claiming `claimed` pixels.
bool writeJpegWithHugeThumbnail(const QString& path, QSize claimed);

// A sound 1x1 PNG with one more chunk of `type` right after its header. A `declaredLength`
// beyond the data is written into the chunk's length field and the file then ends with
// the data, as if the chunk went on.
QByteArray pngWithChunk(const QByteArray& type, const QByteArray& data, qint64 declaredLength = -1);

// `png` with one more chunk of `type` holding `data` right after its header.
QByteArray withPngChunk(const QByteArray& png, const QByteArray& type, const QByteArray& data);

// A sound 1x1 PNG with `count` chunks of `type`, each holding `data`, right after its header.
QByteArray pngWithRepeatedChunk(const QByteArray& type, const QByteArray& data, int count);

// A zlib stream of `size` zero bytes, made without ever holding them.
QByteArray deflatedZeros(qint64 size);
// The same of `size` copies of `byte`: text that, unlike zeros, readers keep in full.
QByteArray deflatedRun(qint64 size, char byte);

// An ISO-BMFF file: an "ftyp" box of `majorBrand` followed by `boxes` as they stand.
QByteArray isoFile(const QByteArray& majorBrand, const QByteArray& boxes);

// One ISO-BMFF box; `declaredSize` overrides the true size when not negative.
QByteArray isoBox(const QByteArray& type, const QByteArray& payload, qint64 declaredSize = -1);

// Special files: a FIFO, a listening Unix socket, a symbolic link to /dev/zero.
bool makeFifo(const QString& path);
bool makeSocket(const QString& path);
bool makeDeviceLink(const QString& path);

} // namespace HostileFiles
