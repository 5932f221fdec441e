#pragma once

#include "library/FailureCause.h"
#include "platform/FileLock.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

// Writes an edited photo back under its own name, in its own format, keeping its metadata.
// The file is replaced atomically: until the new bytes are complete on disk the old file
// stands unchanged.
class PhotoWriter {
public:
    // The encoder that writes files of this name back in their own format ("jpeg", "png",
    // "tiff", "webp", "heic", ...), by the lower-cased extension alone, for menus that do not
    // read the file; none for formats that cannot be written back without loss of what they
    // hold (camera raw, GIF, PSD, ...) and for those whose encoder is missing here. The
    // write-back itself goes by content (heldFormat).
    // A BMP is written without transparency, so one that has it must be refused by the
    // caller.
    static std::optional<QByteArray> writeBackFormat(const QString& path);

    // What a photo file holds, told by its content: a name may lie (a PNG saved as
    // photo.jpg is still a PNG and must come back as one).
    struct HeldFormat {
        // The encoder that writes it back in that format, as writeBackFormat() names them;
        // none when it cannot be written back here.
        std::optional<QByteArray> encoder;
        // Its usual name ("PNG", "GIF", "AVIF"...) for the console and the user; empty when
        // the content is of no format told apart here.
        QString name;
    };
    // A TIFF structure is taken for a TIFF only under a TIFF name: camera raw files are
    // built on it too.
    static HeldFormat heldFormat(const QString& path);

    // Encodes `image` in the format that the file at `targetPath` holds, carries over its
    // metadata (orientation reset to 1; a JPEG's segments as the file holds them) and
    // replaces it. Prints "❌ 保存图片失败: " with the
    // reason when the file cannot be written; false then, and the old file is intact. A
    // lossless WebP is written losslessly or not at all.
    static bool save(const QImage& image, const QString& targetPath);

    // The encoded bytes `save` would write, metadata included; none when encoding fails.
    static std::optional<QByteArray> encode(const QImage& image, const QString& targetPath);

    // Carries the metadata of the file at `sourcePath` into `encoded`, a new picture of
    // `pixelSize` (orientation reset to 1, embedded thumbnail dropped), through exiv2's
    // model: for formats other than JPEG, whose segments encode() carries as they stand. Prints
    // "⚠️ 无法保留图片元数据: " with the reason and leaves `encoded` as it was on
    // failure.
    static void carryOverMetadata(const QString& sourcePath, QByteArray& encoded, QSize pixelSize);

    // Replaces `targetPath` with `bytes` atomically and durably, keeping its mode, owner,
    // extended attributes and ACL.
    // Prints "❌ 保存图片失败: " with the reason when the file cannot be written or synced;
    // false then, and the old file is intact unless `targetReplaced` says that the new one
    // already stands in its place (the folder could not be synced after the rename).
    // `cause` says why in kinds.
    // With `targetLock`, the lock held on the target: a target that is no longer the file
    // locked is left alone, and `targetChanged` says so (no line is printed for it); the
    // lock passes to the new file (AtomicFileWriter::guardTarget).
    static bool replaceFile(const QByteArray& bytes, const QString& targetPath,
                            bool* targetReplaced = nullptr, FailureCause* cause = nullptr,
                            orv::FileLock* targetLock = nullptr, bool* targetChanged = nullptr);
};
