#include "library/AtomicFileCopy.h"

#include "platform/AtomicFileWriter.h"

#include <QFile>

namespace {

constexpr qint64 kChunkSize = 1 << 20;

} // namespace

bool AtomicFileCopy::copy(const QString& sourcePath, const QString& targetPath, QString* error,
                          bool* targetReplaced)
{
    orv::AtomicFileWriter target(targetPath);
    const auto finish = [&](bool ok, const QString& reason) {
        if (!ok && error)
            *error = reason;
        if (targetReplaced)
            *targetReplaced = target.targetReplaced();
        return ok;
    };
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return finish(false, source.errorString());
    if (!target.open(sourcePath))
        return finish(false, target.errorString());
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(kChunkSize);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return finish(false, source.errorString());
        if (!target.write(chunk))
            return finish(false, target.errorString());
    }
    if (source.error() != QFileDevice::NoError)
        return finish(false, source.errorString());
    const bool committed = target.commit();
    return finish(committed, target.errorString());
}
