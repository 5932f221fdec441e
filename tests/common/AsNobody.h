#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

// Root passes every access check, so a test of what a user may not write runs again as the
// user "nobody" (setpriv): the same executable, the same test function and data row. The
// copy makes its own files, in the temporary folder (/tmp), which nobody may use.
namespace AsNobody {

struct Run {
    bool started = false; // false: setpriv is missing, or the copy could not start as nobody
    bool passed = false;
    QString output;
};

inline Run rerun(const char* function, const char* dataTag)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return {};
    QString selection = QString::fromLatin1(function);
    if (dataTag && *dataTag)
        selection += QLatin1Char(':') + QString::fromUtf8(dataTag);
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QStringLiteral("--"),
                         QCoreApplication::applicationFilePath(), selection});
    if (!copy.waitForFinished(120000) || copy.exitStatus() != QProcess::NormalExit)
        return {};
    Run run;
    run.output = QString::fromLocal8Bit(copy.readAll());
    run.started = run.output.contains(QLatin1String("********* Start testing of"));
    run.passed = run.started && copy.exitCode() == 0;
    return run;
}

// Gives a folder and the files in it back their modes when the test ends, so that its
// temporary folder can be removed.
class ModeGuard {
public:
    ModeGuard() = default;
    ModeGuard(const ModeGuard&) = delete;
    ModeGuard& operator=(const ModeGuard&) = delete;
    ~ModeGuard()
    {
        // In reverse order, so that a path set twice ends as it was before the first.
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it)
            QFile::setPermissions(it->first, it->second);
    }
    bool set(const QString& path, QFileDevice::Permissions permissions)
    {
        m_saved.append({path, QFile::permissions(path)});
        return QFile::setPermissions(path, permissions);
    }

private:
    QList<std::pair<QString, QFileDevice::Permissions>> m_saved;
};

// A folder of its own mode (1777 for a sticky one, like /tmp) that root makes for the copy run
// as nobody, in a folder anyone may enter: the files root leaves in it are another user's to
// that copy, which finds the folder with sharedFolder(). Root only; the folder goes with the
// object.
inline constexpr char sharedFolderVariable[] = "ORV_SHARED_FOLDER";

class SharedFolder {
public:
    explicit SharedFolder(mode_t mode)
    {
        m_ok = m_dir.isValid() && ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0 &&
               QDir().mkpath(path()) && ::chmod(QFile::encodeName(path()).constData(), mode) == 0;
        if (m_ok)
            qputenv(sharedFolderVariable, QFile::encodeName(path()));
    }
    ~SharedFolder() { qunsetenv(sharedFolderVariable); }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    bool isValid() const { return m_ok; }
    QString path() const { return m_dir.filePath(QStringLiteral("shared")); }
    // Lets anyone write the files, as a folder shared by several users often does.
    static bool openToAll(const QStringList& files)
    {
        for (const QString& file : files)
            if (::chmod(QFile::encodeName(file).constData(), 0666) != 0)
                return false;
        return true;
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

class StickyFolder : public SharedFolder {
public:
    StickyFolder() : SharedFolder(01777) {}
};

// In the copy run as nobody: the folder root made for it; empty anywhere else.
inline QString sharedFolder()
{
    return qEnvironmentVariable(sharedFolderVariable);
}

inline QString stickyFolder()
{
    return sharedFolder();
}

inline constexpr QFileDevice::Permissions readOnly =
    QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup |
    QFileDevice::ReadOther;
inline constexpr QFileDevice::Permissions closedFolder =
    readOnly | QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup |
    QFileDevice::ExeOther;

} // namespace AsNobody

// In a test function, before its checks: as root, runs this function and data row again as
// nobody, reports how that went and returns; as any other user, lets the test go on.
#define ORV_RUN_AS_NOBODY()                                                                        \
    do {                                                                                           \
        if (::geteuid() == 0) {                                                                    \
            const AsNobody::Run nobodyRun_ =                                                       \
                AsNobody::rerun(QTest::currentTestFunction(), QTest::currentDataTag());            \
            if (!nobodyRun_.started)                                                               \
                QSKIP("this test cannot run as the user nobody (setpriv missing, or the "          \
                      "executable is closed to other users)");                                     \
            QVERIFY2(nobodyRun_.passed, qPrintable(nobodyRun_.output));                            \
            return;                                                                                \
        }                                                                                          \
    } while (false)
