/*
 * Path string helpers. They strip trailing slashes, test folder containment only at component
 * boundaries, take the last component and its lower-cased extension, and read a file's
 * modification time through POSIX stat.
 */
#include "library/LibraryPaths.h"

#include <QFile>
#include <sys/stat.h>

QString urlPath(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // The size check keeps a lone "/" intact.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isPathInside(const QString& path, const QString& folder)
{
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.isEmpty())
        return false;
    // The root contains every absolute path; the boundary test below would wrongly look for a
    // second slash.
    if (base == QLatin1String("/"))
        return path.startsWith(base);
    if (!path.startsWith(base))
        return false;
    // Example: for "/x/Photos2/a.jpg" inside "/x/Photos", the character after the base is '2', so
    // the result is false.
    return path.size() == base.size() || path.at(base.size()) == QLatin1Char('/');
}

bool isPathInsideAny(const QString& path, const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (isPathInside(path, folder))
            return true;
    }
    return false;
}

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    // With no slash, lastIndexOf gives -1 and mid(0) returns the whole text.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString pathExtension(const QString& path)
{
    const QString name = lastPathComponent(path);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    return name.mid(dot + 1).toLower();
}

double fileModificationTime(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // Seconds plus nanoseconds, so two writes within one second still differ.
    return double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
}
