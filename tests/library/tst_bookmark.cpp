#include "common/FolderFixtures.h"
#include "platform/Bookmark.h"

#include <QtTest>
#include <unistd.h>

using orv::Bookmark;

class tst_Bookmark : public QObject {
    Q_OBJECT

private slots:
    void roundTripOfAnExistingFolder();
    void creationFails_data();
    void creationFails();
    void resolutionFailures_data();
    void resolutionFailures();
    void accessNeedsReadPermission();
};

void tst_Bookmark::roundTripOfAnExistingFolder()
{
    FolderSandbox box;
    const QString folder = box.mkdir(QStringLiteral("Photos 2023-05/ü"));
    const std::optional<QByteArray> data = Bookmark::create(folder);
    QVERIFY(data);
    QCOMPARE(*data, QByteArray("orvanta-bookmark:1\n") + folder.toUtf8());

    const Bookmark::Resolution resolved = Bookmark::resolve(*data);
    QVERIFY2(resolved.ok(), qPrintable(resolved.error));
    QCOMPARE(resolved.path, folder);
    QVERIFY(resolved.error.isEmpty());
}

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
    if (makeFile)
        box.touch(relative);
    QString error;
    QVERIFY(!Bookmark::create(path, &error));
    QVERIFY(!error.isEmpty());
}

void tst_Bookmark::resolutionFailures_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("failure");
    const QByteArray header = Bookmark::header();
    QTest::newRow("foreign data") << QByteArray("bplist00...") << int(Bookmark::Failure::Malformed);
    QTest::newRow("relative path") << header + "a/b" << int(Bookmark::Failure::Malformed);
    QTest::newRow("empty path") << header << int(Bookmark::Failure::Malformed);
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
    QVERIFY(!Bookmark::startAccess(box.path(QStringLiteral("missing"))));
    if (::geteuid() == 0)
        QSKIP("root reads every folder, so a folder without permissions cannot be refused");
    QFile::setPermissions(folder, QFileDevice::Permissions());
    QVERIFY(!Bookmark::startAccess(folder));
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QTEST_GUILESS_MAIN(tst_Bookmark)
#include "tst_bookmark.moc"
