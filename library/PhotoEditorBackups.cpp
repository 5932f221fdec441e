#include "library/AtomicFileCopy.h"
#include "library/CropBackup.h"
#include "library/LibraryPaths.h"
#include "library/PhotoEditor.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Console.h"
#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

const QString kBackupOfAnotherPicture =
    QStringLiteral("the backup is not the original of the photo as it is now");

bool fileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Sets aside a backup that is not the photo's original: left by a deleted photo of the same
// name, by another program or by an older version of this one, it may still be someone's,
// so it stays, under another name, which is returned.
std::optional<QString> setAsideForeignBackup(const QString& backup, FailureCause* cause)
{
    const QString backupName = QFileInfo(backup).fileName();
    QString error;
    const auto aside = CropBackup::setAside(backup, &error);
    if (!aside) {
        orv::logLine(QStringLiteral("❌ 无法移开不属于当前照片的备份文件: ") + backupName +
                     QStringLiteral(", ") + error);
        if (cause)
            *cause = {FailureCause::Kind::other, error};
        return std::nullopt;
    }
    orv::logLine(QStringLiteral("⚠️ 备份文件不属于当前照片，已移至: ") +
                 QFileInfo(*aside).fileName());
    return aside;
}

} // namespace

void PhotoEditor::logUnrecordedBackup(const QString& backup, const QString& error)
{
    orv::logLine(QStringLiteral("❌ 无法记录备份所属的照片: ") + QFileInfo(backup).fileName() +
                 QStringLiteral(", ") + error);
}

bool PhotoEditor::createBackupForCrop(const QString& photoPath, FailureCause* cause,
                                      std::optional<CropBackup::Fingerprint>* photo,
                                      NewBackup* made)
{
    const QString backup = backupPath(photoPath);
    const QString backupName = QFileInfo(backup).fileName();
    if (fileExists(backup)) {
        if (CropBackup::belongsTo(backup, photoPath, photo)) {
            orv::logLine(QStringLiteral("ℹ️ 备份文件已存在，跳过创建: ") +
                         backupName);
            return true;
        }
        const auto aside = setAsideForeignBackup(backup, cause);
        if (!aside)
            return false;
        if (made)
            made->setAside = *aside;
    }
    // Written atomically: a backup is never replaced later, so a partial one would stay
    // wrong for good. A complete copy whose folder could not be synced holds the photo's
    // bytes, which makes it the photo's backup all the same.
    QString error;
    if (!AtomicFileCopy::copy(photoPath, backup, &error, nullptr, cause)) {
        orv::logLine(QStringLiteral("❌ 创建备份文件失败: ") + error);
        return false;
    }
    // Recorded before the photo is touched: once the crop has changed the photo, a backup
    // without a record could never be restored, and the next crop would set it aside.
    const auto original = CropBackup::fingerprintOfFile(backup);
    error = QStringLiteral("The backup cannot be read");
    if (!original || !CropBackup::record(backup, *original, &error)) {
        logUnrecordedBackup(backup, error);
        // The copy made just now goes: the photo is as it was.
        QFile::remove(backup);
        if (cause)
            *cause = {FailureCause::Kind::backupNotRecorded, error};
        return false;
    }
    if (photo)
        *photo = original;
    if (made)
        made->original = original;
    orv::logLine(QStringLiteral("✅ 成功创建备份文件: ") + backupName);
    return true;
}

void PhotoEditor::undoNewBackup(const QString& photoPath, const NewBackup& made,
                                const std::optional<CropBackup::Fingerprint>& edited)
{
    const QString backup = backupPath(photoPath);
    const QString backupName = QFileInfo(backup).fileName();
    if (made.original) {
        // Only the copy made for this crop goes: a file that no longer holds the photo it
        // copied was put there by someone else since.
        if (CropBackup::fingerprintOfFile(backup) != made.original)
            return;
        CropBackup::forget(backup, made.original);
        if (edited)
            CropBackup::forget(backup, edited);
        QFile backupFile(backup);
        if (!backupFile.remove()) {
            orv::logLine(QStringLiteral("❌ 删除备份文件失败: ") + backupFile.errorString());
            return;
        }
        orv::logLine(
            QStringLiteral("ℹ️ 裁切未完成，已删除为其创建的备份文件: ") +
            backupName);
    }
    if (made.setAside.isEmpty())
        return;
    QString error;
    if (CropBackup::putBack(made.setAside, backup, &error))
        orv::logLine(QStringLiteral("ℹ️ 已将备份文件移回: ") + backupName);
    else
        orv::logLine(QStringLiteral("⚠️ 无法将备份文件移回: ") +
                     QFileInfo(made.setAside).fileName() + QStringLiteral(", ") + error);
}

void PhotoEditor::recordBackupOwner(const QString& photoPath,
                                    const std::optional<CropBackup::Fingerprint>& photo)
{
    QString error = QStringLiteral("The photo cannot be read");
    if (!photo || !CropBackup::record(backupPath(photoPath), *photo, &error))
        orv::logLine(QStringLiteral("⚠️ 无法记录备份所属的照片: ") +
                     QFileInfo(backupPath(photoPath)).fileName() + QStringLiteral(", ") + error);
}

PhotoEditor::RestoreResult PhotoEditor::restoreFromBackup(const QString& photoPath)
{
    const QString backup = backupPath(photoPath);
    const QString backupName = QFileInfo(backup).fileName();
    orv::AtomicFileWriter::removeStaleTemporaries(QFileInfo(photoPath).path());
    if (!fileExists(backup)) {
        orv::logLine(QStringLiteral("❌ 备份文件不存在: ") + backupName);
        return {};
    }
    // The copy would be renamed over a photo the user may not write, and the backup could
    // not be removed from a folder they may not write.
    if (const FailureCause denied = writeAccess(photoPath)) {
        logAccessRefusal(denied, photoPath);
        return {.cause = denied};
    }
    orv::FileLock lock(photoPath);
    if (!lock.isLocked()) {
        orv::logLine(QStringLiteral("❌ 从备份恢复失败: ") + lock.errorString());
        return {.cause = {FailureCause::Kind::other, lock.errorString()}};
    }
    // Another copy of the program may have restored or deleted it while this one waited.
    if (!fileExists(backup)) {
        orv::logLine(QStringLiteral("❌ 备份文件不存在: ") + backupName);
        return {};
    }
    // Only the original of the photo as this program left it goes back over it: not a
    // picture of a deleted photo that had the same name, nor over what another program made.
    std::optional<CropBackup::Fingerprint> photoBefore;
    if (!CropBackup::belongsTo(backup, photoPath, &photoBefore)) {
        orv::logLine(QStringLiteral("❌ 备份文件不属于当前照片，拒绝恢复: ") + backupName);
        return {.cause = {FailureCause::Kind::backupNotOwned, kBackupOfAnotherPicture}};
    }
    // The photo is replaced only by a complete copy, so a failed copy leaves it in place. The
    // backup goes only once its copy is known to be on the disk.
    QString error;
    bool replaced = false;
    bool changed = false;
    FailureCause cause;
    if (!AtomicFileCopy::copy(backup, photoPath, &error, &replaced, &cause, &lock, &changed)) {
        if (replaced)
            recordBackupOwner(photoPath, CropBackup::fingerprintOfFile(backup));
        if (changed) {
            orv::logLine(QStringLiteral("❌ 图片已被其他程序修改，未恢复原图: ") + photoPath);
            return {.cause = changedByAnotherProgram()};
        }
        orv::logLine(QStringLiteral("❌ 从备份恢复失败: ") + error);
        return {.photoReplaced = replaced, .restored = false, .cause = cause};
    }
    orv::logLine(QStringLiteral("✅ 成功从备份恢复原图: ") + lastPathComponent(photoPath));
    // While the backup is there to say what it was: a backup that stays below is the
    // photo's by its very bytes.
    CropBackup::forget(backup, photoBefore);
    QFile backupFile(backup);
    if (!backupFile.remove()) {
        orv::logLine(QStringLiteral("❌ 从备份恢复失败: ") + backupFile.errorString());
        // The photo now is the backup's content, so the backup still belongs to it.
        recordBackupOwner(photoPath, CropBackup::fingerprintOfFile(backup));
        return {.photoReplaced = true,
                .restored = false,
                .cause = {FailureCause::Kind::other, backupFile.errorString()}};
    }
    orv::logLine(QStringLiteral("✅ 已删除备份文件: ") + backupName);
    return {.photoReplaced = true, .restored = true};
}

bool PhotoEditor::deleteBackup(const QString& photoPath)
{
    if (!fileExists(backupPath(photoPath)))
        return true;
    // Not while another copy of the program crops or restores the photo. A photo that is gone
    // or cannot be opened has no edit to wait for.
    const orv::FileLock lock(photoPath);
    if (!lock.isLocked() && lock.error() == EWOULDBLOCK) {
        orv::logLine(QStringLiteral("❌ 删除备份文件失败: ") + lock.errorString());
        return false;
    }
    return deleteBackupLocked(photoPath);
}

bool PhotoEditor::deleteBackupLocked(const QString& photoPath)
{
    const QString backup = backupPath(photoPath);
    if (!fileExists(backup))
        return true;
    CropBackup::forget(backup, photoPath);
    return removeBackup(backup);
}

bool PhotoEditor::removeBackup(const QString& backup)
{
    QFile backupFile(backup);
    if (!backupFile.remove()) {
        orv::logLine(QStringLiteral("❌ 删除备份文件失败: ") + backupFile.errorString());
        return false;
    }
    orv::logLine(QStringLiteral("✅ 成功删除备份文件: ") + QFileInfo(backup).fileName());
    return true;
}

PhotoEditor::BackupOwnership PhotoEditor::backupOwnership(const QString& photoPath)
{
    BackupOwnership ownership;
    const QString backup = backupPath(photoPath);
    ownership.exists = fileExists(backup);
    ownership.own = ownership.exists && CropBackup::belongsTo(backup, photoPath, &ownership.photo);
    return ownership;
}
