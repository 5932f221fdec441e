#pragma once

#include "library/FolderTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>

// The paths of the folder's children, sorted.
inline QStringList childPaths(const Folder& folder)
{
    QStringList paths;
    if (folder.children)
        for (const Folder& child : *folder.children)
            paths << child.path();
    paths.sort();
    return paths;
}

// The paths of the roots of the manager or of its folder library, in order.
template <typename Library> QStringList rootPaths(const Library& library)
{
    QStringList paths;
    for (const Folder& root : library.libraryFolders())
        paths << root.path();
    return paths;
}

// Folder names without "-", so that a sandbox path never contains one by accident.
// Builds small folder trees of media files for the library's tests.
class FolderSandbox {
public:
    FolderSandbox() : m_dir(QDir::tempPath() + QStringLiteral("/orvsandboxXXXXXX")) {}

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

    // Creates the folder and its parents; returns its absolute path.
    QString mkdir(const QString& relative) const
    {
        QDir().mkpath(path(relative));
        return path(relative);
    }

    // Creates a small file (and its folders); returns its absolute path.
    QString touch(const QString& relative, const QByteArray& content = "x") const
    {
        const QString full = path(relative);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return full;
    }

    // Sets the file's modification time.
    static bool setModified(const QString& file, const QDateTime& when)
    {
        QFile f(file);
        return f.open(QIODevice::ReadWrite) &&
               f.setFileTime(when, QFileDevice::FileModificationTime);
    }

private:
    QTemporaryDir m_dir;
};

// Fails to list the named folders, as an unreadable disk or a permission problem would; the
// files below them stay on disk.
class FailingReader : public DirectoryReader {
public:
    explicit FailingReader(QStringList failing) : m_failing(std::move(failing)) {}
    bool list(const QString& dirPath, QList<Entry>& entries, QString& error) const override
    {
        if (m_failing.contains(dirPath)) {
            error = QStringLiteral("Input/output error");
            return false;
        }
        return DirectoryReader::list(dirPath, entries, error);
    }

private:
    QStringList m_failing;
};

// Puts `reader` in place of the disk reader while it lives.
struct ReaderScope {
    explicit ReaderScope(const DirectoryReader* reader)
    {
        DirectoryReader::setCurrentForTesting(reader);
    }
    ~ReaderScope() { DirectoryReader::setCurrentForTesting(nullptr); }
};
