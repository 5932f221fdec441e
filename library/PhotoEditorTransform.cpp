#include "library/HeifCrop.h"
#include "library/ImageTransformer.h"
#include "library/JpegPhotoEdit.h"
#include "library/LibraryPaths.h"
#include "library/PhotoEditor.h"
#include "library/PhotoWriter.h"
#include "library/PngPhotoEdit.h"
#include "library/TiffPhotoEdit.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Console.h"
#include "platform/FileLock.h"
#include "platform/HeifBoxes.h"
#include "platform/HeifTurn.h"
#include "platform/PictureDamage.h"
#include "platform/PictureTrailer.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

bool holdsHeic(const QString& photoPath)
{
    return PhotoWriter::heldFormat(photoPath).encoder == QByteArrayLiteral("heic");
}

// A HEIC whose further pictures or metadata a crop could not carry is left as it is.
PhotoEditor::EditResult refuseUncarried(const QString& photoPath, const QString& why)
{
    orv::logLine(QStringLiteral("❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: ") +
                 photoPath);
    return {PhotoEditor::Outcome::refused, {FailureCause::Kind::indexedPictures, why}};
}

PhotoEditor::EditResult refuseDamaged(const QString& photoPath, const QString& damage)
{
    orv::logLine(QStringLiteral("❌ 图片已损坏，未修改文件: ") + photoPath + QStringLiteral(" (") +
                 damage + QLatin1Char(')'));
    return {PhotoEditor::Outcome::refused, {FailureCause::Kind::damaged, damage}};
}

// Why a photo that was there could not be decoded: its data, or the reading itself.
FailureCause unreadableCause(const QString& photoPath)
{
    QFile file(photoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {FailureCause::Kind::other, file.errorString()};
    return {FailureCause::Kind::damaged, QStringLiteral("the picture cannot be decoded")};
}

// A HEIF photo turned by the transform properties of its pictures, nothing coded again. None
// for a file whose boxes cannot be followed or that holds what such a turn cannot carry
// (HeifTurn says which): its picture is then decoded and encoded again, since libheif may
// still read a picture laid out in a way not known here.
std::optional<QByteArray> heifTurned(const QString& photoPath, const ImageTransform& transform,
                                     QString* why)
{
    using Edit = orv::HeifTurn::Edit;
    std::optional<Edit> edit;
    switch (transform.kind()) {
    case ImageTransform::Kind::rotateLeft:
        edit = Edit::rotateLeft;
        break;
    case ImageTransform::Kind::rotateRight:
        edit = Edit::rotateRight;
        break;
    case ImageTransform::Kind::flipHorizontal:
        edit = Edit::flipHorizontal;
        break;
    case ImageTransform::Kind::flipVertical:
        edit = Edit::flipVertical;
        break;
    case ImageTransform::Kind::crop:
        break;
    }
    QFile file(photoPath);
    if (!edit || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return orv::HeifTurn::turned(file.readAll(), *edit, why);
}

// Whether the HEIF file may hold what encoding its picture again would drop: thumbnails,
// auxiliary images (a gain map, depth, alpha), an XMP block, or data after its boxes. A file
// whose boxes cannot be followed may hold any of them.
bool holdsWhatAnEncodeDrops(const QString& photoPath)
{
    QFile file(photoPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto boxes = orv::HeifBoxes::read(file.readAll());
    if (!boxes)
        return true;
    const auto& meta = boxes->meta;
    const bool tied = std::any_of(meta.references.cbegin(), meta.references.cend(),
                                  [](const orv::HeifBoxes::Reference& reference) {
                                      return reference.type == "thmb" || reference.type == "auxl";
                                  });
    return tied ||
           std::any_of(meta.items.cbegin(), meta.items.cend(),
                       [](const orv::HeifBoxes::ItemInfo& item) { return item.type == "mime"; });
}

} // namespace

// One edit of one photo, phase by phase: the refusals before anything is touched, the lock,
// what follows the picture, the crop's backup, the new content, the backup's record and the
// write. Each phase either lets the edit go on or gives its result; a crop that stops after
// its backup was made takes that backup away again.
class PhotoEditor::TransformRun {
public:
    TransformRun(const QString& photoPath, const ImageTransform& transform)
        : m_photo(photoPath), m_transform(transform), m_backup(backupPath(photoPath))
    {
    }

    EditResult run()
    {
        orv::AtomicFileWriter::removeStaleTemporaries(QFileInfo(m_photo).path());
        if (auto refused = refusalBeforeTouching())
            return *refused;
        // Another copy of the program editing the same photo waits here until its edit is
        // done, and then edits what that one wrote.
        orv::FileLock lock(m_photo);
        if (!lock.isLocked()) {
            logLockFailure(lock, m_photo);
            return {Outcome::failed, {FailureCause::Kind::other, lock.errorString()}};
        }
        if (auto stopped = readTrailer())
            return *stopped;
        if (auto stopped = prepareBackup()) {
            undoNewBackup(m_photo, m_newBackup, std::nullopt);
            return *stopped;
        }
        const EditResult result = editAndWrite(lock);
        // A crop that came to nothing leaves the folder as it found it; once the new photo
        // stands, even unsynced, the backup is its original.
        if (result.outcome != Outcome::written && !m_replaced)
            undoNewBackup(m_photo, m_newBackup,
                          m_editRecorded ? std::optional(m_edited) : std::nullopt);
        return result;
    }

private:
    using Stop = std::optional<EditResult>;

    EditResult editAndWrite(orv::FileLock& lock)
    {
        if (auto stopped = makeContent())
            return *stopped;
        if (auto stopped = recordBackup())
            return *stopped;
        return write(lock);
    }

    // A format that cannot be written back as it is, a photo the user may not change, and
    // a damaged picture are refused before the lock is taken or a backup made.
    Stop refusalBeforeTouching() const
    {
        if (const auto refusal = contentRefusal(m_photo)) {
            orv::logLine(refusal->line + m_photo);
            return EditResult{Outcome::refused, refusal->cause};
        }
        // An atomic rename would replace even a file the user may not write.
        if (const FailureCause denied = writeAccess(m_photo)) {
            logAccessRefusal(denied, m_photo);
            return EditResult{Outcome::refused, denied};
        }
        // Some decoders fill what a damaged file lacks with grey; written back, that would
        // stay. A crop is checked before its backup is made; a turn of a JPEG on its
        // compressed blocks reads every block itself and says when they are damaged, so it
        // is not read twice. A HEIC holding an item that a crop could not carry is refused
        // before the backup too.
        if (m_transform.isCrop()) {
            if (const auto damage = orv::PictureDamage::ofFile(m_photo))
                return refuseDamaged(m_photo, *damage);
            if (holdsHeic(m_photo)) {
                if (const auto why = HeifCrop::refusal(m_photo))
                    return refuseUncarried(m_photo, *why);
            }
        }
        return std::nullopt;
    }

    // What follows the picture (the video of a phone's motion photo, padding) goes back after
    // the new picture byte for byte: its readers find it from the end of the file. Pictures
    // found through a multi-picture index, and those a JPEG's XMP holds, are edited with the
    // photo, unless one of them is of a kind whose edit is not known or cannot be read, or the
    // index contradicts itself: then the file is left as it is. A file that ends before the
    // pictures its index lists is damaged.
    Stop readTrailer()
    {
        m_trailer = orv::PictureTrailer::ofFile(m_photo);
        bool damaged = false;
        const auto why = JpegPhotoEdit::refusal(m_photo, &damaged);
        if (!why)
            return std::nullopt;
        if (damaged)
            return refuseDamaged(m_photo, *why);
        orv::logLine(
            QStringLiteral("❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: ") +
            m_photo);
        return EditResult{Outcome::refused, {FailureCause::Kind::indexedPictures, *why}};
    }

    // A crop makes the backup if there is none; the backup's record follows every edit of
    // a photo whose backup it is.
    Stop prepareBackup()
    {
        if (!m_transform.isCrop()) {
            const BackupOwnership ownership = backupOwnership(m_photo);
            m_backupBelongs = ownership.own;
            m_photoBefore = ownership.photo;
            return std::nullopt;
        }
        m_backupBelongs = true;
        FailureCause cause;
        if (!createBackupForCrop(m_photo, &cause, &m_photoBefore, &m_newBackup)) {
            orv::logLine(QStringLiteral("❌ 创建备份失败，取消裁切操作"));
            return EditResult{Outcome::failed, cause};
        }
        orv::logLine(QStringLiteral("✅ 已创建裁切备份: ") + lastPathComponent(m_photo));
        return std::nullopt;
    }

    // A JPEG is turned and mirrored on its compressed blocks where its size allows, so
    // that no turn costs picture quality; otherwise, and for a crop, it is coded again as it
    // was coded. A HEIF photo is turned and mirrored by its transform properties. Anything
    // else is decoded and encoded again.
    Stop makeContent()
    {
        bool wholeFile = false;
        const std::optional<QByteArray> encoder = PhotoWriter::heldFormat(m_photo).encoder;
        if (encoder == QByteArrayLiteral("heic") && !m_transform.isCrop()) {
            QString why;
            m_bytes = heifTurned(m_photo, m_transform, &why);
            wholeFile = m_bytes.has_value();
            if (!m_bytes) {
                if (const auto found = orv::PictureDamage::ofFile(m_photo))
                    return refuseDamaged(m_photo, *found);
                // Encoded again, the picture would lose its thumbnails, gain map and XMP.
                if (holdsWhatAnEncodeDrops(m_photo))
                    return refuseUncarried(m_photo, why);
            }
        }
        if (encoder == QByteArrayLiteral("heic") && m_transform.isCrop()) {
            if (auto stopped = cropHeic())
                return stopped;
            wholeFile = true;
        }
        if (encoder == QByteArrayLiteral("jpeg")) {
            QString damage;
            m_bytes = JpegPhotoEdit::editedFile(m_photo, m_transform, &damage);
            if (!damage.isEmpty())
                return refuseDamaged(m_photo, damage);
            wholeFile = m_bytes.has_value();
            // Its further pictures would not survive the write-back below.
            if (!m_bytes && m_trailer.indexedPictures > 0) {
                orv::logLine(QStringLiteral("❌ 图片变换失败: ") + m_photo);
                return EditResult{Outcome::failed, {}};
            }
        }
        if (!m_bytes && !m_transform.isCrop()) {
            if (const auto found = orv::PictureDamage::ofFile(m_photo))
                return refuseDamaged(m_photo, *found);
        }
        if (!m_bytes) {
            if (auto stopped = encodeEdited())
                return stopped;
        }
        if (!m_bytes) {
            orv::logLine(QStringLiteral("❌ 图片变换保存失败: ") + m_photo);
            return EditResult{Outcome::failed, {}};
        }
        if (!wholeFile)
            m_bytes->append(m_trailer.bytes);
        return std::nullopt;
    }

    // A HEIC is cut with the pictures tied to it, its items written again around the new
    // picture.
    Stop cropHeic()
    {
        HeifCrop::Result cropped = HeifCrop::croppedFile(m_photo, m_transform.cropRect());
        if (!cropped.refusal.isEmpty())
            return refuseUncarried(m_photo, cropped.refusal);
        if (cropped.unreadable) {
            orv::logLine(QStringLiteral("❌ 无法读取图片: ") + m_photo);
            return EditResult{Outcome::failed, unreadableCause(m_photo)};
        }
        if (!cropped.file) {
            orv::logLine(QStringLiteral("❌ 图片变换失败: ") + m_photo);
            return EditResult{Outcome::failed, {FailureCause::Kind::other, cropped.failure}};
        }
        m_bytes = std::move(cropped.file);
        return std::nullopt;
    }

    // Decodes the photo upright, applies the edit and encodes it in the photo's format.
    Stop encodeEdited()
    {
        // A PNG keeps its own coding and chunks, so its samples never pass through a QImage;
        // so does a TIFF, its picture at its own depth.
        const auto encoder = PhotoWriter::heldFormat(m_photo).encoder;
        if (encoder == QByteArrayLiteral("png"))
            return editPng();
        if (encoder == QByteArrayLiteral("tiff"))
            return editTiff();
        std::optional<QImage> edited;
        bool unreadable = false;
        if (m_transform.isCrop()) {
            edited = readUprightPart(m_photo, m_transform.cropRect(), &unreadable);
        } else if (const auto image = readUpright(m_photo)) {
            edited = ImageTransformer::applyTransform(*image, m_transform);
        } else {
            unreadable = true;
        }
        if (unreadable) {
            orv::logLine(QStringLiteral("❌ 无法读取图片: ") + m_photo);
            return EditResult{Outcome::failed, unreadableCause(m_photo)};
        }
        if (!edited) {
            orv::logLine(QStringLiteral("❌ 图片变换失败: ") + m_photo);
            return EditResult{Outcome::failed, {}};
        }
        m_bytes = PhotoWriter::encode(*edited, m_photo);
        return std::nullopt;
    }

    // A TIFF is written back with its own coding and tags, its picture at its own depth.
    Stop editTiff()
    {
        auto failure = TiffPhotoEdit::Failure::none;
        QString reason;
        m_bytes = TiffPhotoEdit::editedFile(m_photo, m_transform, &failure, &reason);
        switch (failure) {
        case TiffPhotoEdit::Failure::none:
        case TiffPhotoEdit::Failure::unwritable:
            return std::nullopt;
        case TiffPhotoEdit::Failure::damaged:
            return refuseDamaged(m_photo, reason);
        case TiffPhotoEdit::Failure::unreadable:
            orv::logLine(QStringLiteral("❌ 无法读取图片: ") + m_photo);
            return EditResult{Outcome::failed, unreadableCause(m_photo)};
        case TiffPhotoEdit::Failure::transform:
            orv::logLine(QStringLiteral("❌ 图片变换失败: ") + m_photo);
            return EditResult{Outcome::failed, {}};
        }
        return std::nullopt;
    }

    Stop editPng()
    {
        PngPhotoEdit::Result edited = PngPhotoEdit::editedFile(m_photo, m_transform);
        if (edited.failure == PngPhotoEdit::Failure::unreadable) {
            orv::logLine(QStringLiteral("❌ 无法读取图片: ") + m_photo);
            return EditResult{Outcome::failed, unreadableCause(m_photo)};
        }
        if (edited.failure == PngPhotoEdit::Failure::keepsNothing) {
            orv::logLine(QStringLiteral("❌ 图片变换失败: ") + m_photo);
            return EditResult{Outcome::failed, {}};
        }
        m_bytes = std::move(edited.png);
        return std::nullopt;
    }

    // The backup is recorded as the original of the edited photo before that is written, so
    // that it stays restorable whether or not the write lands; an edit that could not be
    // restored afterwards does not go ahead.
    Stop recordBackup()
    {
        if (!m_backupBelongs)
            return std::nullopt;
        m_edited = CropBackup::fingerprintOf(*m_bytes);
        QString error;
        if (CropBackup::record(m_backup, m_edited, &error, m_photoBefore)) {
            m_editRecorded = true;
            return std::nullopt;
        }
        logUnrecordedBackup(m_backup, error);
        orv::logLine(QStringLiteral("❌ 图片变换保存失败: ") + m_photo);
        return EditResult{Outcome::failed, {FailureCause::Kind::backupNotRecorded, error}};
    }

    EditResult write(orv::FileLock& lock)
    {
        bool replaced = false;
        bool changed = false;
        FailureCause cause;
        const bool saved =
            PhotoWriter::replaceFile(*m_bytes, m_photo, &replaced, &cause, &lock, &changed);
        m_replaced = replaced;
        // Once the edit stands, the photo as it was is no longer the backup's.
        if (replaced && m_backupBelongs) {
            recordBackupOwner(m_photo, m_edited);
            if (m_photoBefore && *m_photoBefore != m_edited)
                CropBackup::forget(m_backup, m_photoBefore);
        }
        if (changed) {
            orv::logLine(QStringLiteral("❌ 图片已被其他程序修改，未保存变换: ") + m_photo);
            return {Outcome::failed, changedByAnotherProgram()};
        }
        if (!saved) {
            orv::logLine(QStringLiteral("❌ 图片变换保存失败: ") + m_photo);
            return {replaced ? Outcome::replacedUnsynced : Outcome::failed, cause};
        }
        orv::logLine(QStringLiteral("✅ 图片变换保存成功: ") + lastPathComponent(m_photo));
        return {Outcome::written, {}};
    }

    const QString& m_photo;
    const ImageTransform& m_transform;
    const QString m_backup;
    orv::PictureTrailer::Trailer m_trailer;
    bool m_backupBelongs = false;
    std::optional<CropBackup::Fingerprint> m_photoBefore; // the photo the backup belongs to
    NewBackup m_newBackup;                                // what a crop's backup changed
    std::optional<QByteArray> m_bytes;                    // the new file
    CropBackup::Fingerprint m_edited; // of the new file, for a backup that belongs to the photo
    bool m_editRecorded = false;      // the backup's record names the new file too
    bool m_replaced = false;          // the new file stands in place of the photo
};

PhotoEditor::EditResult PhotoEditor::transformFile(const QString& photoPath,
                                                   const ImageTransform& transform)
{
    return TransformRun(photoPath, transform).run();
}
