/*
 * Tests bookmark creation, resolution and access checks. Bookmark data is checked byte for byte as
 * the header line followed by the folder's UTF-8 path, and resolving it must give that folder
 * back. Bad input must come back as a classified failure with an error text. Permission is checked
 * in this process for an ordinary user. Under root, the same executable is relaunched through
 * setpriv as an unprivileged user, and main turns that copy into a probe that answers by exit code
 * before any test runs.
 */
#include "common/FolderFixtures.h"
#include "platform/Bookmark.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <unistd.h>

namespace {

// Set in a copy of this test that runs as an unprivileged user: the copy only says, by its
// exit code, whether access to the folder it names starts.
constexpr char kAccessProbe[] = "ORV_BOOKMARK_ACCESS_PROBE";

// Whether access to `folder` starts for the user "nobody"; none when the check cannot run.
std::optional<bool> startsAccessAsNobody(const QString& folder)
{
    // Without setpriv on PATH no unprivileged copy can be started, so the caller gets none and
    // skips instead of failing.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return std::nullopt;
    // The folder goes in through the environment, not the arguments, so main can recognise the
    // probe before QTest ever reads the command line.
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kAccessProbe), folder);
    probe.setProcessEnvironment(environment);
    // Real and effective user and group are switched to 65534 and supplementary groups are
    // dropped, then this same test binary is executed; "--" stops setpriv from treating anything
    // after it as its own option.
    probe.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--"),
                          QCoreApplication::applicationFilePath()});
    // A copy that hangs past 30 seconds or crashes gives none, so the caller skips instead of
    // failing.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    // Only 0 and 1 come from the probe branch of main: 0 means access started, 1 means it was
    // refused.
    if (probe.exitCode() == 0 || probe.exitCode() == 1)
        return probe.exitCode() == 0;
    return std::nullopt; // the copy could not be started as that user
}

} // namespace

using orv::Bookmark;

class tst_Bookmark : public QObject {
    Q_OBJECT

private slots:
    void roundTripOfAnExistingFolder_data();
    void roundTripOfAnExistingFolder();
    void storedBookmarksStillResolve();
    void creationFails_data();
    void creationFails();
    void resolutionFailures_data();
    void resolutionFailures();
    void accessNeedsReadPermission();
};

// Each row's path holds characters a line-based or escaped format could mangle: line breaks,
// carriage return and tab, a second copy of the header, a backslash with a percent escape, and
// multibyte UTF-8.
void tst_Bookmark::roundTripOfAnExistingFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("dash and umlaut") << QStringLiteral("Photos 2023-05/ü");
    QTest::newRow("line break") << QStringLiteral("two\nlines/and\nmore\n");
    QTest::newRow("carriage return and tab") << QStringLiteral("a\r\tb");
    QTest::newRow("looks like a header") << QStringLiteral("x\norvanta-bookmark:1\n");
    QTest::newRow("backslash and percent") << QStringLiteral("a\\b%0A");
    QTest::newRow("emoji") << QStringLiteral("🏖️ trip");
}

void tst_Bookmark::roundTripOfAnExistingFolder()
{
    QFETCH(QString, relative);
    FolderSandbox box;
    const QString folder = box.mkdir(relative);
    QVERIFY(QFileInfo(folder).isDir());
    const std::optional<QByteArray> data = Bookmark::create(folder);
    QVERIFY(data);
    // The path is stored raw after the header, with no escaping. storedPath giving the same folder
    // shows it takes everything after the header, including later line breaks and header-like
    // text.
    QCOMPARE(*data, QByteArray("orvanta-bookmark:1\n") + folder.toUtf8());
    QCOMPARE(Bookmark::storedPath(*data), folder);

    const Bookmark::Resolution resolved = Bookmark::resolve(*data);
    // On failure, the resolver's own error text becomes the test's message.
    QVERIFY2(resolved.ok(), qPrintable(resolved.error));
    QCOMPARE(resolved.path, folder);
    QVERIFY(resolved.error.isEmpty());
}

// Bookmarks written by earlier versions are the header and the path in UTF-8, as now.
void tst_Bookmark::storedBookmarksStillResolve()
{
    FolderSandbox box;
    const QString folder = box.mkdir(QStringLiteral("Fotos 2019-08/Ferien"));
    const Bookmark::Resolution resolved =
        Bookmark::resolve(QByteArray("orvanta-bookmark:1\n") + folder.toUtf8());
    QVERIFY2(resolved.ok(), qPrintable(resolved.error));
    QCOMPARE(resolved.path, folder);
}

// An empty relative value marks the row that passes the literal relative path "relative/folder"
// instead of a path inside the sandbox.
void tst_Bookmark::creationFails_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("makeFile");
    QTest::newRow("missing folder") << QStringLiteral("nothing-here") << false;
    QTest::newRow("a file, not a folder") << QStringLiteral("a.jpg") << true;
    QTest::newRow("relative path") << QString() << false;
}

void tst_Bookmark::creationFails()
{
    QFETCH(QString, relative);
    QFETCH(bool, makeFile);
    FolderSandbox box;
    QString path = relative.isEmpty() ? QStringLiteral("relative/folder") : box.path(relative);
    // For "a.jpg", the path is created as a regular file, so creation meets a file where it needs
    // a folder.
    if (makeFile)
        box.touch(relative);
    QString error;
    // Every failure must both return no data and fill the optional error out-parameter.
    QVERIFY(!Bookmark::create(path, &error));
    QVERIFY(!error.isEmpty());
}

void tst_Bookmark::resolutionFailures_data()
{
    QTest::addColumn<QByteArray>("data");
    // The expected failure is stored and compared as an int, so the column needs no registered
    // metatype for Bookmark::Failure.
    QTest::addColumn<int>("failure");
    const QByteArray header = Bookmark::header();
    QTest::newRow("foreign data") << QByteArray("bplist00...") << int(Bookmark::Failure::Malformed);
    QTest::newRow("relative path") << header + "a/b" << int(Bookmark::Failure::Malformed);
    QTest::newRow("empty path") << header << int(Bookmark::Failure::Malformed);
    // These two rows separate FolderGone, where the parent directory still exists, from
    // Unavailable, where the parent is missing too, as with a volume that is not mounted.
    QTest::newRow("folder gone, parent present")
        << header + QDir::tempPath().toUtf8() + "/orv-no-such-folder-4711"
        << int(Bookmark::Failure::FolderGone);
    QTest::newRow("parent gone too (volume away)")
        << header + "/media/orv-no-such-volume-4711/Photos" << int(Bookmark::Failure::Unavailable);
}

void tst_Bookmark::resolutionFailures()
{
    QFETCH(QByteArray, data);
    QFETCH(int, failure);
    const Bookmark::Resolution resolved = Bookmark::resolve(data);
    QCOMPARE(int(resolved.failure), failure);
    QVERIFY(!resolved.ok());
    QVERIFY(!resolved.error.isEmpty());
}

void tst_Bookmark::accessNeedsReadPermission()
{
    FolderSandbox box;
    const QString folder = box.mkdir(QStringLiteral("readable"));
    QVERIFY(Bookmark::startAccess(folder));
    // A missing folder is refused for any user, root included.
    QVERIFY(!Bookmark::startAccess(box.path(QStringLiteral("missing"))));
    if (::geteuid() != 0) {
        // For a non-root owner, clearing every permission bit is enough to be refused. The owner
        // bits are restored afterwards so the sandbox can still be removed.
        QFile::setPermissions(folder, QFileDevice::Permissions());
        QVERIFY(!Bookmark::startAccess(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        return;
    }
    // Root reads every folder, so the refusal is checked by a copy of this test running as
    // an unprivileged user, which may pass through the sandbox but not into "closed".
    const auto passable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                          QFileDevice::ExeOther;
    // The sandbox root and "readable" get read and traverse bits for everyone so the unprivileged
    // copy can reach the folder. "closed" stays owner-only, and its owner here is root.
    QVERIFY(QFile::setPermissions(box.root(), passable));
    QVERIFY(QFile::setPermissions(folder, passable));
    const QString closed = box.mkdir(QStringLiteral("closed"));
    QVERIFY(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
    const std::optional<bool> open = startsAccessAsNobody(folder);
    if (!open)
        QSKIP("this test cannot run as the user nobody (setpriv missing, or its folder is "
              "closed to other users)");
    QVERIFY2(*open, "a folder everyone may read is refused");
    // This must be exactly false: a copy that could not run gives none and fails this comparison
    // as well.
    QCOMPARE(startsAccessAsNobody(closed), std::optional<bool>(false));
}

// main stands in for QTEST_MAIN so the probe branch runs before any QCoreApplication or test
// exists. In the probe copy, no test function runs.
int main(int argc, char** argv)
{
    if (const QByteArray folder = qgetenv(kAccessProbe); !folder.isEmpty())
        return Bookmark::startAccess(QString::fromLocal8Bit(folder)) ? 0 : 1;
    QCoreApplication app(argc, argv);
    tst_Bookmark test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_bookmark.moc"
