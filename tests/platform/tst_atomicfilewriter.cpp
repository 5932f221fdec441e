// The atomic writer under disk faults (each write, flush, close and folder sync failing in
// turn), the mode and owner a new file takes, symbolic links, and the sweep of temporaries
// that a killed process left behind.

#include "DiskFaults.h"
#include "EditFixtures.h"
#include "platform/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using DiskFaults::Call;
using EditFixtures::readAll;
using EditFixtures::writeBytes;
using orv::AtomicFileWriter;

Q_DECLARE_METATYPE(DiskFaults::Call)

namespace {

QStringList temporariesIn(const QString& folder)
{
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (AtomicFileWriter::isTemporaryName(name))
            found << name;
    return found;
}

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

bool setAge(const QString& path, int seconds)
{
    QFile file(path);
    const QDateTime when = QDateTime::currentDateTime().addSecs(-seconds);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

mode_t currentUmask()
{
    // Read through a file made the ordinary way rather than by changing the process's umask.
    QTemporaryDir dir;
    const QString probe = dir.filePath("probe");
    writeBytes(probe, "x");
    return ~statOf(probe).st_mode & 0777;
}

} // namespace

class TestAtomicFileWriter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_dir.reset(new QTemporaryDir); }

    void diskFaultsFailTheWrite_data();
    void diskFaultsFailTheWrite();
    void newFileTakesModeAndOwner_data();
    void newFileTakesModeAndOwner();
    void writesThroughASymbolicLink();
    void temporaryNamesAreRecognisable();
    void sweepRemovesOnlyStaleTemporaries();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAtomicFileWriter::initTestCase()
{
    QVERIFY2(DiskFaults::inEffect(), "the disk fault injection is not linked in");
}

void TestAtomicFileWriter::diskFaultsFailTheWrite_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("durability"); // Synced when true
    QTest::addColumn<bool>("committed");
    QTest::addColumn<bool>("replaced");

    QTest::newRow("write: disk full") << Call::write << ENOSPC << true << false << false;
    QTest::newRow("write: I/O error") << Call::write << EIO << true << false << false;
    QTest::newRow("write: quota") << Call::write << EDQUOT << true << false << false;
    QTest::newRow("data flush: I/O error") << Call::fdatasync << EIO << true << false << false;
    QTest::newRow("data flush: disk full") << Call::fdatasync << ENOSPC << true << false << false;
    QTest::newRow("close: I/O error") << Call::close << EIO << true << false << false;
    QTest::newRow("close: disk full") << Call::close << ENOSPC << true << false << false;
    // The folder is synced after the rename: the new content stands, unconfirmed.
    QTest::newRow("folder sync: I/O error") << Call::fsync << EIO << true << false << true;
    // A cache file is not synced, so a failing flush cannot touch it.
    QTest::newRow("cache file, data flush failing")
        << Call::fdatasync << EIO << false << true << true;
    QTest::newRow("cache file, write failing") << Call::write << ENOSPC << false << false << false;
}

void TestAtomicFileWriter::diskFaultsFailTheWrite()
{
    QFETCH(Call, call);
    QFETCH(int, error);
    QFETCH(bool, durability);
    QFETCH(bool, committed);
    QFETCH(bool, replaced);

    const QString target = path("photo.jpg");
    QVERIFY(writeBytes(target, "the original"));
    const QByteArray content(100'000, 'n');
    AtomicFileWriter writer(target, durability ? AtomicFileWriter::Durability::Synced
                                               : AtomicFileWriter::Durability::CacheOnly);
    bool ok = false;
    {
        DiskFaults::Scope fault(m_dir->path(), call, error);
        ok = writer.open() && writer.write(content) && writer.commit();
    }
    QCOMPARE(ok, committed);
    QCOMPARE(writer.targetReplaced(), replaced);
    QCOMPARE(readAll(target), replaced ? content : QByteArray("the original"));
    if (!committed)
        QCOMPARE(writer.errorString(), QString::fromLocal8Bit(std::strerror(error)));
    QCOMPARE(temporariesIn(m_dir->path()), QStringList());
}

void TestAtomicFileWriter::newFileTakesModeAndOwner_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");

    QTest::newRow("replacing a private file") << true << false << 0600 << false;
    QTest::newRow("replacing a group-readable file") << true << false << 0640 << false;
    QTest::newRow("replacing a read-only file") << true << false << 0444 << false;
    QTest::newRow("replacing another user's file") << true << false << 0640 << true;
    QTest::newRow("new file like a private one") << false << true << 0600 << false;
    QTest::newRow("new file like a group-readable one") << false << true << 0640 << false;
    QTest::newRow("new file like another user's one") << false << true << 0604 << true;
    QTest::newRow("new file, nothing to go by") << false << false << 0 << false;
}

void TestAtomicFileWriter::newFileTakesModeAndOwner()
{
    QFETCH(bool, targetExists);
    QFETCH(bool, withSource);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("only root can give files away");

    const QString target = path("target.jpg");
    const QString model = targetExists ? target : path("model.jpg");
    const uid_t uid = otherOwner ? 4321 : ::geteuid();
    const gid_t gid = otherOwner ? 8765 : ::getegid();
    if (targetExists || withSource) {
        QVERIFY(writeBytes(model, "old"));
        QCOMPARE(::chown(QFile::encodeName(model).constData(), uid, gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(model).constData(), mode_t(mode)), 0);
    }

    AtomicFileWriter writer(target);
    QVERIFY(writer.open(withSource ? model : QString()));
    QVERIFY(writer.write(QByteArray("new")));
    QVERIFY2(writer.commit(), qPrintable(writer.errorString()));

    const struct stat info = statOf(target);
    const mode_t expected = (targetExists || withSource) ? mode_t(mode) : 0666 & ~currentUmask();
    QCOMPARE(info.st_mode & 07777, expected);
    QCOMPARE(info.st_uid, uid);
    QCOMPARE(info.st_gid, gid);
    QCOMPARE(readAll(target), QByteArray("new"));
}

void TestAtomicFileWriter::writesThroughASymbolicLink()
{
    const QString real = path("real.png");
    const QString link = path("link.png");
    QVERIFY(writeBytes(real, "old"));
    QVERIFY(QFile::link(real, link));
    AtomicFileWriter writer(link);
    QVERIFY(writer.open() && writer.write(QByteArray("new")) && writer.commit());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), QByteArray("new"));
}

void TestAtomicFileWriter::temporaryNamesAreRecognisable()
{
    // The temporary a failing flush catches is the one a kill at that moment would leave.
    const QString longName = QString(300, QChar(0x7167)) + ".jpg"; // far past 255 bytes
    for (const QString& name : {QStringLiteral("photo.jpg"), longName}) {
        AtomicFileWriter writer(path(name));
        DiskFaults::Scope fault(m_dir->path(), Call::fdatasync, EIO);
        QVERIFY(writer.open() && writer.write(QByteArray("x")));
        QVERIFY(!writer.commit());
        const QStringList caught = DiskFaults::failedPaths();
        QCOMPARE(caught.size(), 1);
        const QString temporary = QFileInfo(caught.first()).fileName();
        QVERIFY2(AtomicFileWriter::isTemporaryName(temporary), qPrintable(temporary));
        QVERIFY(QFile::encodeName(temporary).size() <= 255);
        if (name == QLatin1String("photo.jpg"))
            QVERIFY2(temporary.startsWith("photo.jpg.orvanta-"), qPrintable(temporary));
    }
}

void TestAtomicFileWriter::sweepRemovesOnlyStaleTemporaries()
{
    const int old = int(AtomicFileWriter::staleAge.count()) + 60;
    const QStringList stale = {"photo.jpg.orvanta-Ab12Cd.tmp", "IMG 1.HEIC.orvanta-000000.tmp"};
    // Ours but young (another running copy may be writing it), and the user's own files:
    // names that only look alike, a folder and a link with our pattern.
    const QStringList kept = {"young.jpg.orvanta-Zz99Yy.tmp",    "photo.jpg.Ab12Cd",
                              "photo.jpg.orvanta-Ab12C.tmp",     "photo.jpg.orvanta-Ab12Cde.tmp",
                              "photo.jpg.orvanta-Ab_2Cd.tmp",    ".orvanta-Ab12Cd.tmp",
                              "photo.jpg.orvanta-Ab12Cd.tmp.jpg"};
    for (const QString& name : stale + kept) {
        QVERIFY(writeBytes(path(name), "left over"));
        if (!name.startsWith("young"))
            QVERIFY(setAge(path(name), old));
    }
    QVERIFY(QDir(m_dir->path()).mkdir("folder.orvanta-Ab12Cd.tmp"));
    QVERIFY(QFile::link(path("photo.jpg.Ab12Cd"), path("link.jpg.orvanta-Ab12Cd.tmp")));

    // A temporary this process is still writing stays, however old it looks.
    AtomicFileWriter writing(path("busy.jpg"));
    QVERIFY(writing.open() && writing.write(QByteArray("busy")));
    const QStringList live = temporariesIn(m_dir->path()).filter("busy.jpg");
    QCOMPARE(live.size(), 1);
    QVERIFY(setAge(path(live.first()), old));

    QCOMPARE(AtomicFileWriter::removeStaleTemporaries(m_dir->path()), stale.size());
    for (const QString& name : stale)
        QVERIFY2(!QFile::exists(path(name)), qPrintable(name));
    for (const QString& name : kept + QStringList{"folder.orvanta-Ab12Cd.tmp",
                                                  "link.jpg.orvanta-Ab12Cd.tmp", live.first()})
        QVERIFY2(QFileInfo(path(name)).exists() || QFileInfo(path(name)).isSymLink(),
                 qPrintable(name));
    QVERIFY(writing.commit());
    QCOMPARE(readAll(path("busy.jpg")), QByteArray("busy"));
}

QTEST_GUILESS_MAIN(TestAtomicFileWriter)
#include "tst_atomicfilewriter.moc"
