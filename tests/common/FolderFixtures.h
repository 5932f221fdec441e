#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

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
