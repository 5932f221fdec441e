/*
 * Copies a file through an AtomicFileWriter so that the target only ever receives the complete
 * bytes. Both public calls share copyContent(), which opens the source, then the writer, and
 * streams the bytes across in chunks. Once the content is written, copy() commits over the given
 * target, and copyAsNew() commits under the first free name that nameFor yields. On failure each
 * call reports the reason text, plus a FailureCause built from the writer's system error.
 */
#include "library/AtomicFileCopy.h"

#include "platform/AtomicFileWriter.h"

#include <QFile>

namespace {

// Each read takes at most 1,048,576 bytes, so memory use stays bounded whatever the size of the
// source.
constexpr qint64 kChunkSize = 1 << 20;

// Copies the source's bytes into the open `target`; the reason on failure.
std::optional<QString> copyContent(const QString& sourcePath, orv::AtomicFileWriter& target)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return source.errorString();
    // The writer is opened only after the source opened for reading, so a source that cannot be
    // read never reaches the writer.
    if (!target.open(sourcePath))
        return target.errorString();
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(kChunkSize);
        // An empty chunk with no error is simply the end of the data; only an empty chunk that
        // comes with an error fails the copy.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return source.errorString();
        if (!target.write(chunk))
            return target.errorString();
    }
    // A read error that the loop's own test let through still fails the copy here.
    if (source.error() != QFileDevice::NoError)
        return source.errorString();
    return std::nullopt;
}

} // namespace

std::optional<QString> AtomicFileCopy::copyAsNew(const QString& sourcePath,
                                                 const std::function<QString(qint64)>& nameFor,
                                                 QString* error, FailureCause* cause)
{
    orv::AtomicFileWriter target(nameFor(0), orv::AtomicFileWriter::Durability::Synced,
                                 orv::AtomicFileWriter::Placement::NewFile);
    std::optional<QString> reason = copyContent(sourcePath, target);
    std::optional<QString> placed;
    // The commit is tried only after a complete copy, and a failed commit takes its reason from
    // the writer; `placed` therefore stays none whenever `reason` is set.
    if (!reason) {
        placed = target.commitAsNew(nameFor);
        if (!placed)
            reason = target.errorString();
    }
    if (reason && error)
        *error = *reason;
    if (reason && cause)
        *cause = FailureCause::ofWrite(target.systemError(), *reason);
    return placed;
}

bool AtomicFileCopy::copy(const QString& sourcePath, const QString& targetPath, QString* error,
                          bool* targetReplaced, FailureCause* cause, orv::FileLock* targetLock,
                          bool* targetChanged)
{
    orv::AtomicFileWriter target(targetPath);
    if (targetLock)
        target.guardTarget(*targetLock);
    target.takeExtendedAttributes();
    // Every return goes through finish(), so targetChanged and targetReplaced are read from the
    // writer on failure as well as on success.
    const auto finish = [&](bool ok, const QString& reason) {
        if (targetChanged)
            *targetChanged = target.targetChanged();
        if (!ok && error)
            *error = reason;
        if (!ok && cause)
            *cause =
                FailureCause::ofWrite(target.systemError(), reason, target.noRoomForAttributes());
        if (targetReplaced)
            *targetReplaced = target.targetReplaced();
        return ok;
    };
    if (const auto reason = copyContent(sourcePath, target))
        return finish(false, *reason);
    // The writer's errorString() is passed even when the commit succeeds; finish() uses it only
    // when `ok` is false.
    const bool committed = target.commit();
    return finish(committed, target.errorString());
}
