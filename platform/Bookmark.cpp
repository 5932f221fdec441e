#include "platform/Bookmark.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// stat(2) on a path, following links; the errno on failure, 0 on success.
int statError(const QString& path, struct stat* info)
{
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), info) == 0)
        return 0;
    return errno;
}

} // namespace

std::optional<QByteArray> Bookmark::create(const QString& folderPath, QString* error)
{
    auto fail = [error](const QString& text) -> std::optional<QByteArray> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (folderPath.isEmpty() || !QDir::isAbsolutePath(folderPath))
        return fail(QStringLiteral("The path \"%1\" is not absolute.").arg(folderPath));
    struct stat info {};
    if (const int code = statError(folderPath, &info); code != 0)
        return fail(QStringLiteral("The folder \"%1\" cannot be bookmarked: %2")
                        .arg(folderPath, errnoText(code)));
    if (!S_ISDIR(info.st_mode))
        return fail(QStringLiteral("The item \"%1\" is not a folder.").arg(folderPath));
    return header() + QDir::cleanPath(folderPath).toUtf8();
}

QString Bookmark::storedPath(const QByteArray& data)
{
    if (!data.startsWith(header()))
        return {};
    // Everything after the header is the path: a folder name may hold a line break.
    const QByteArray rest = data.mid(header().size());
    if (rest.isEmpty() || rest.contains('\0'))
        return {};
    const QString path = QString::fromUtf8(rest);
    if (!QDir::isAbsolutePath(path))
        return {};
    return path;
}

Bookmark::Resolution Bookmark::resolve(const QByteArray& data)
{
    Resolution result;
    result.path = storedPath(data);
    if (result.path.isEmpty()) {
        result.failure = Failure::Malformed;
        result.error = QStringLiteral("The bookmark data is not in a known format.");
        return result;
    }
    struct stat info {};
    const int code = statError(result.path, &info);
    if (code == 0 && S_ISDIR(info.st_mode))
        return result;

    if (code == 0) {
        result.failure = Failure::FolderGone;
        result.error = QStringLiteral("The item \"%1\" is no longer a folder.").arg(result.path);
        return result;
    }
    // Only a missing folder whose parent is still there counts as gone for good; a
    // missing parent means the volume or folder it lives on is away for now.
    const QString parent = QFileInfo(result.path).absolutePath();
    struct stat parentInfo {};
    const int parentCode = statError(parent, &parentInfo);
    const bool parentPresent = parentCode == 0 && S_ISDIR(parentInfo.st_mode);
    result.failure = (code == ENOENT && parentPresent) ? Failure::FolderGone : Failure::Unavailable;
    result.error = QStringLiteral("The folder \"%1\" could not be found: %2")
                       .arg(result.path, errnoText(code));
    return result;
}

bool Bookmark::startAccess(const QString& folderPath)
{
    const QByteArray native = QFile::encodeName(folderPath);
    return ::access(native.constData(), R_OK | X_OK) == 0;
}

} // namespace orv
