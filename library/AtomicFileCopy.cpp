#include "library/AtomicFileCopy.h"

#include <QFile>
#include <QSaveFile>

namespace {

constexpr qint64 kChunkSize = 1 << 20;

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool AtomicFileCopy::copy(const QString& sourcePath, const QString& targetPath, QString* error)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return fail(error, source.errorString());
    QSaveFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly))
        return fail(error, target.errorString());
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(kChunkSize);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            return fail(error, source.errorString());
        if (target.write(chunk) != chunk.size())
            return fail(error, target.errorString());
    }
    if (source.error() != QFileDevice::NoError)
        return fail(error, source.errorString());
    // A failure to write the buffered tail shows only in the flush.
    if (!target.flush() || !target.commit())
        return fail(error, target.errorString());
    return true;
}
