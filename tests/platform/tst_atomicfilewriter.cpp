// The atomic writer under disk faults (each write, flush, close and folder sync failing in
// turn), the mode and owner a new file takes, symbolic links, new files that never replace
// another, what a writer killed at each step leaves behind, and the sweep that removes only
// the temporaries it can prove to be its own.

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
#include <sys/xattr.h>
#include <unistd.h>

using DiskFaults::Call;
using EditFixtures::readAll;
using EditFixtures::writeBytes;
using orv::AtomicFileWriter;

// Drives orv::AtomicFileWriter through open, write and commit (or commitAsNew) while DiskFaults
// scopes make chosen system calls fail or kill the process in the test folder, then checks the
// target's bytes, mode and owner, the error text and any temporaries left behind. The same binary
// also serves as the process the kill tests kill: main runs killedWrite instead of the test slots
// when ORV_KILLED_WRITE is set, and the kill tests start such a copy through
// DiskFaults::copyIsKilled with ORV_* variables that pick the features and the call to die at.
// Registering Call as a metatype lets it be a QTest data column.
Q_DECLARE_METATYPE(DiskFaults::Call)

namespace {

// Hidden and System are part of the filter so dot-names and special entries are counted too, while
// QDir::Files leaves folders out; only names isTemporaryName accepts are kept.
QStringList temporariesIn(const QString& folder)
{
    QStringList found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (AtomicFileWriter::isTemporaryName(name))
            found << name;
    return found;
}

// lstat makes a symbolic link report itself rather than its target, and the zero-initialised
// struct means a failed call yields mode, owner and ids of zero.
struct stat statOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Moves the modification time the given number of seconds into the past, which is how the tests
// make a temporary look older than AtomicFileWriter::staleAge; it returns false if either the open
// or the time change fails.
bool setAge(const QString& path, int seconds)
{
    QFile file(path);
    const QDateTime when = QDateTime::currentDateTime().addSecs(-seconds);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

// A copy of this test writes over "photo.jpg" in this folder and is killed on the way.
constexpr char kKilledWrite[] = "ORV_KILLED_WRITE";

// Runs in the child copy that main starts when ORV_KILLED_WRITE names a folder: ORV_UNNAMED and
// ORV_MARKS switch the two features for that folder, and ORV_KILL_AT carries the integer value of
// the DiskFaults::Call to be killed at, cast back here from the int the parent formatted.
int killedWrite(const QString& folder)
{
    DiskFaults::FeatureScope features(folder, {qEnvironmentVariableIntValue("ORV_UNNAMED") != 0,
                                               qEnvironmentVariableIntValue("ORV_MARKS") != 0});
    DiskFaults::Scope kill(folder, Call(qEnvironmentVariableIntValue("ORV_KILL_AT")),
                           DiskFaults::killProcess);
    AtomicFileWriter writer(folder + "/photo.jpg");
    const bool done = writer.open() && writer.write(QByteArray(100'000, 'n')) && writer.commit();
    return done ? 3 : 4; // not killed
}

// Reads the mark into a 256-byte buffer and trims it to the returned length; any failure, whether
// the attribute is missing, the file system has none, or the value is longer than 256 bytes
// (getxattr then fails with ERANGE), gives an empty array, so empty means unmarked here.
QByteArray markOf(const QString& path)
{
    QByteArray value(256, Qt::Uninitialized);
    const ssize_t length = ::getxattr(QFile::encodeName(path).constData(),
                                      AtomicFileWriter::markAttribute, value.data(), value.size());
    return length < 0 ? QByteArray() : value.left(length);
}

// Flags 0 let setxattr either create or replace the attribute; the sweep test uses this to put a
// real mark on a file the writer never made.
bool setMarkOf(const QString& path, const QByteArray& mark)
{
    return ::setxattr(QFile::encodeName(path).constData(), AtomicFileWriter::markAttribute,
                      mark.constData(), size_t(mark.size()), 0) == 0;
}

// The result is the complement of a fresh file's permission bits, so under umask 022 a probe
// created 0644 gives 0133; callers compute 0666 & ~result, which drops the execute bits and yields
// 0644 again.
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
    // QTest calls init before every test function and every data row, so resetting m_dir deletes
    // the previous folder with its contents and each row starts from an empty one that path()
    // resolves names in.
    void init() { m_dir.reset(new QTemporaryDir); }

    void diskFaultsFailTheWrite_data();
    void diskFaultsFailTheWrite();
    void newFileTakesModeAndOwner_data();
    void newFileTakesModeAndOwner();
    void writesThroughASymbolicLink();
    void temporaryNamesAreRecognisable();
    void newFilesNeverReplaceOthers_data();
    void newFilesNeverReplaceOthers();
    void killedWriterLeavesOnlyWhatCanBeSwept_data();
    void killedWriterLeavesOnlyWhatCanBeSwept();
    void sweepRemovesOnlyWhatItProvesItsOwn();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestAtomicFileWriter::initTestCase()
{
    // A failure in initTestCase stops the whole run, so no test can pass merely because the faults
    // it relies on never fired.
    QVERIFY2(DiskFaults::inEffect(), "the disk fault injection is not linked in");
}

// Each row names the failing call and its errno; durability picks Synced or CacheOnly, committed
// is what the open-write-commit chain returns, and replaced is whether the target holds the new
// bytes afterwards, so the folder sync row can report failure while the target is already
// replaced.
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
    // A failing write ends a cache-only write the same way as a synced one: the original stays.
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
        // The fault lasts only through the open-write-commit chain, so reading the target and
        // listing the folder afterwards run without it.
        DiskFaults::Scope fault(m_dir->path(), call, error);
        ok = writer.open() && writer.write(content) && writer.commit();
    }
    QCOMPARE(ok, committed);
    QCOMPARE(writer.targetReplaced(), replaced);
    QCOMPARE(readAll(target), replaced ? content : QByteArray("the original"));
    // The error text must equal strerror of the injected errno, including the folder sync row,
    // where commit reports failure although the target was replaced.
    if (!committed)
        QCOMPARE(writer.errorString(), QString::fromLocal8Bit(std::strerror(error)));
    // Whichever call failed, no temporary may remain in the folder.
    QCOMPARE(temporariesIn(m_dir->path()), QStringList());
}

// targetExists replaces a file made with the given mode and owner; withSource instead hands open a
// separate model file to copy them from; with neither the new file takes 0666 minus the umask.
// Rows with otherOwner need root for chown and are skipped otherwise.
void TestAtomicFileWriter::newFileTakesModeAndOwner_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("withSource");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");

    QTest::newRow("replacing a private file") << true << false << 0600 << false;
    QTest::newRow("replacing a group-readable file") << true << false << 0640 << false;
    // The 0444 row expects commit to succeed even though the target itself cannot be written.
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
    // An existing target is its own model; otherwise the model is a second file, made only when
    // withSource is set.
    const QString model = targetExists ? target : path("model.jpg");
    // Fixed ids that differ from the test user's stand for another owner; chown to them is why
    // those rows need root.
    const uid_t uid = otherOwner ? 4321 : ::geteuid();
    const gid_t gid = otherOwner ? 8765 : ::getegid();
    if (targetExists || withSource) {
        QVERIFY(writeBytes(model, "old"));
        QCOMPARE(::chown(QFile::encodeName(model).constData(), uid, gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(model).constData(), mode_t(mode)), 0);
    }

    AtomicFileWriter writer(target);
    // An empty QString means there is no model file, which is the nothing-to-go-by row.
    QVERIFY(writer.open(withSource ? model : QString()));
    QVERIFY(writer.write(QByteArray("new")));
    QVERIFY2(writer.commit(), qPrintable(writer.errorString()));

    const struct stat info = statOf(target);
    const mode_t expected = (targetExists || withSource) ? mode_t(mode) : 0666 & ~currentUmask();
    // Masking with 07777 keeps the set-id and sticky bits, so any such bit set on the new file
    // would fail the comparison.
    QCOMPARE(info.st_mode & 07777, expected);
    QCOMPARE(info.st_uid, uid);
    QCOMPARE(info.st_gid, gid);
    QCOMPARE(readAll(target), QByteArray("new"));
}

// The writer must resolve the link and replace the file it points to: afterwards the link is still
// a link and the real file holds the new bytes.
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
    // The temporary a failing flush catches is the one a kill at that moment would leave,
    // where the file system has no unnamed files.
    const QString longName = QString(300, QChar(0x7167)) + ".jpg"; // far past 255 bytes
    // A plain name and one too long to take any suffix are both tried; the long one shows the
    // temporary's name is cut to stay within 255 bytes.
    for (const QString& name : {QStringLiteral("photo.jpg"), longName}) {
        // The writer is declared before the scopes, so at the end of each iteration both scopes
        // end before the writer is destroyed.
        AtomicFileWriter writer(path(name));
        DiskFaults::Scope fault(m_dir->path(), Call::fdatasync, EIO);
        DiskFaults::FeatureScope named(m_dir->path(), {.unnamedFiles = false});
        QVERIFY(writer.open() && writer.write(QByteArray("x")));
        QVERIFY(!writer.commit());
        QStringList caught = DiskFaults::failedPaths();
        // With unnamed files switched off, the folder itself may also be among the failed paths;
        // once it is removed exactly one path must remain, the temporary whose flush failed.
        caught.removeAll(QFileInfo(m_dir->path()).canonicalFilePath()); // the refused open
        QCOMPARE(caught.size(), 1);
        const QString temporary = QFileInfo(caught.first()).fileName();
        QVERIFY2(AtomicFileWriter::isTemporaryName(temporary), qPrintable(temporary));
        QVERIFY(QFile::encodeName(temporary).size() <= 255);
        // Only the short name leaves room for the whole target name as the temporary's prefix.
        if (name == QLatin1String("photo.jpg"))
            QVERIFY2(temporary.startsWith("photo.jpg.orvanta-"), qPrintable(temporary));
    }
}

void TestAtomicFileWriter::newFilesNeverReplaceOthers_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<bool>("hardLinks");
    QTest::newRow("unnamed file") << true << true;
    QTest::newRow("named temporary") << false << true;
    QTest::newRow("named temporary, no hard links") << false << false;
}

void TestAtomicFileWriter::newFilesNeverReplaceOthers()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, hardLinks);
    // Maps 0 to the offered name and n to "a (n).jpg"; with a.jpg and a (1).jpg already present,
    // the expected result is a (2).jpg, the first free name in that sequence.
    const auto nameFor = [this](qint64 n) {
        return path(n == 0 ? QString("a.jpg") : QString("a (%1).jpg").arg(n));
    };
    QVERIFY(writeBytes(path("a.jpg"), "the user's"));
    // The 0600 mode lets the check below tell whether the new file copied the mode of the file
    // whose name was offered first.
    QCOMPARE(::chmod(QFile::encodeName(path("a.jpg")).constData(), 0600), 0);
    // An empty file still holds its name, so the sequence must pass over it rather than treat it
    // as free.
    QVERIFY(writeBytes(path("a (1).jpg"), ""));
    // The rows switch unnamed files and hard links; the second feature stays on in all three.
    DiskFaults::FeatureScope features(m_dir->path(), {unnamedFiles, true, hardLinks});
    AtomicFileWriter writer(path("a.jpg"), AtomicFileWriter::Durability::Synced,
                            AtomicFileWriter::Placement::NewFile);
    QVERIFY(writer.open() && writer.write(QByteArray("new")));
    QCOMPARE(writer.commitAsNew(nameFor), std::optional<QString>(path("a (2).jpg")));
    QCOMPARE(readAll(path("a.jpg")), QByteArray("the user's"));
    QCOMPARE(readAll(path("a (1).jpg")), QByteArray());
    QCOMPARE(readAll(path("a (2).jpg")), QByteArray("new"));
    // Exactly three files: neither a temporary nor a second copy may remain.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // The mark that tags temporaries must not be on the committed file.
    QCOMPARE(markOf(path("a (2).jpg")), QByteArray());
    // A new file, not a replacement of the one whose name it was offered first.
    QCOMPARE(statOf(path("a (2).jpg")).st_mode & 0777, 0666 & ~currentUmask());

    // A write that fails leaves no file and takes no name.
    {
        DiskFaults::Scope fault(m_dir->path(), Call::fdatasync, EIO);
        AtomicFileWriter failing(path("a.jpg"), AtomicFileWriter::Durability::Synced,
                                 AtomicFileWriter::Placement::NewFile);
        QVERIFY(failing.open() && failing.write(QByteArray("lost")));
        QCOMPARE(failing.commitAsNew(nameFor), std::nullopt);
    }
    // Still three files: the failed commit took no name and left no temporary.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// leftOver says a temporary remains beside the photo after the kill, and swept says the sweep then
// removes it. An unnamed file killed before the rename leaves nothing, while a kill at the rename
// leaves a temporary as the named variants do; without marks nothing ties the leftover to the
// writer.
void TestAtomicFileWriter::killedWriterLeavesOnlyWhatCanBeSwept_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<bool>("marks");
    QTest::addColumn<Call>("killedAt");
    QTest::addColumn<bool>("leftOver"); // a temporary stays beside the photo
    QTest::addColumn<bool>("swept");

    QTest::newRow("unnamed file, killed while writing")
        << true << true << Call::write << false << false;
    QTest::newRow("unnamed file, killed at the sync")
        << true << true << Call::fdatasync << false << false;
    QTest::newRow("unnamed file, killed at the rename")
        << true << true << Call::rename << true << true;
    QTest::newRow("named temporary, killed while writing")
        << false << true << Call::write << true << true;
    QTest::newRow("named temporary, killed at the sync")
        << false << true << Call::fdatasync << true << true;
    QTest::newRow("named temporary, killed at the rename")
        << false << true << Call::rename << true << true;
    // Nothing proves that the file is ours: it stays, however old.
    QTest::newRow("no extended attributes, killed at the sync")
        << false << false << Call::fdatasync << true << false;
}

void TestAtomicFileWriter::killedWriterLeavesOnlyWhatCanBeSwept()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, marks);
    QFETCH(Call, killedAt);
    QFETCH(bool, leftOver);
    QFETCH(bool, swept);

    QVERIFY(writeBytes(path("photo.jpg"), "the original"));
    // Starts a copy of this binary with the folder and the three ORV_ variables; killedWrite does
    // the write in that copy, and the verify expects the copy to have been killed.
    QVERIFY(DiskFaults::copyIsKilled({QString(kKilledWrite) + '=' + m_dir->path(),
                                      QString("ORV_UNNAMED=%1").arg(int(unnamedFiles)),
                                      QString("ORV_MARKS=%1").arg(int(marks)),
                                      QString("ORV_KILL_AT=%1").arg(int(killedAt))}));
    // Whatever step the kill hit, the original content survives.
    QCOMPARE(readAll(path("photo.jpg")), QByteArray("the original"));
    const QStringList left = temporariesIn(m_dir->path());
    // Apart from the photo, the folder holds only the temporaries counted in left.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 1 + left.size());
    QCOMPARE(left.size(), leftOver ? 1 : 0);
    if (!leftOver)
        return;
    // Ageing the leftover a minute past staleAge rules out youth as the reason it stays, so
    // whether it is swept depends on the mark alone.
    QVERIFY(setAge(path(left.first()), int(AtomicFileWriter::staleAge.count()) + 60));
    // The sweep returns how many files it removed: 1 in the marked rows, 0 in the unmarked one.
    QCOMPARE(AtomicFileWriter::removeStaleTemporaries(m_dir->path()), swept ? 1 : 0);
    QCOMPARE(temporariesIn(m_dir->path()), swept ? QStringList() : left);
    QCOMPARE(readAll(path("photo.jpg")), QByteArray("the original"));
}

void TestAtomicFileWriter::sweepRemovesOnlyWhatItProvesItsOwn()
{
    // What a killed writer left, marked as ours; it goes at once, since no writer holds it.
    QVERIFY(writeBytes(path("photo.jpg"), "the original"));
    // Killed at the data flush with named temporaries and marks on, the copy leaves exactly one
    // marked temporary.
    QVERIFY(DiskFaults::copyIsKilled({QString(kKilledWrite) + '=' + m_dir->path(), "ORV_UNNAMED=0",
                                      "ORV_MARKS=1",
                                      QString("ORV_KILL_AT=%1").arg(int(Call::fdatasync))}));
    const QStringList left = temporariesIn(m_dir->path());
    QCOMPARE(left.size(), 1);
    const QString ours = left.first();
    const QByteArray mark = markOf(path(ours));
    QVERIFY(!mark.isEmpty());

    // A minute past staleAge, so age protects none of the files made below.
    const int old = int(AtomicFileWriter::staleAge.count()) + 60;
    // The user's own files with names exactly like ours, old: nothing proves them ours. Nor
    // does our mark on another file, or on our file under another name.
    const QStringList usersOwn = {"a.jpg.orvanta-Ab12Cd.tmp", "IMG 1.HEIC.orvanta-000000.tmp",
                                  "empty.jpg.orvanta-Qq11Ww.tmp"};
    for (const QString& name : usersOwn) {
        QVERIFY(writeBytes(path(name), name.startsWith("empty") ? "" : "the user's"));
        QVERIFY(setAge(path(name), old));
    }
    QVERIFY(setMarkOf(path("a.jpg.orvanta-Ab12Cd.tmp"), mark));
    QVERIFY(QFile::link(path("photo.jpg"), path("link.jpg.orvanta-Ab12Cd.tmp")));
    QVERIFY(QDir(m_dir->path()).mkdir("folder.orvanta-Ab12Cd.tmp"));
    const QString linkedName = "copy.jpg.orvanta-Zz99Yy.tmp";
    // After the sweep only the original name is gone; linkedName still exists, though it shares
    // the file's data and mark.
    QCOMPARE(::link(QFile::encodeName(path(ours)).constData(),
                    QFile::encodeName(path(linkedName)).constData()),
             0);

    // A temporary that a writer still holds stays, however old it looks.
    DiskFaults::FeatureScope named(m_dir->path(), {false, true, true});
    // With unnamed files off, the live writer's temporary has a name in the folder, which is what
    // lets the test find and age it.
    AtomicFileWriter writing(path("busy.jpg"));
    QVERIFY(writing.open() && writing.write(QByteArray("busy")));
    const QStringList live = temporariesIn(m_dir->path()).filter("busy.jpg");
    QCOMPARE(live.size(), 1);
    QVERIFY(setAge(path(live.first()), old));

    // Exactly one removal among all the temporary-looking names: the killed writer's file.
    QCOMPARE(AtomicFileWriter::removeStaleTemporaries(m_dir->path()), 1);
    QVERIFY(!QFileInfo::exists(path(ours)));
    for (const QString& name : usersOwn + QStringList{linkedName, live.first()})
        QVERIFY2(QFileInfo::exists(path(name)), qPrintable(name));
    QVERIFY(QFileInfo(path("link.jpg.orvanta-Ab12Cd.tmp")).isSymLink());
    QVERIFY(QFileInfo(path("folder.orvanta-Ab12Cd.tmp")).isDir());
    QCOMPARE(readAll(path("a.jpg.orvanta-Ab12Cd.tmp")), QByteArray("the user's"));
    // The live writer can still commit after the sweep, and its result carries no mark.
    QVERIFY(writing.commit());
    QCOMPARE(readAll(path("busy.jpg")), QByteArray("busy"));
    QCOMPARE(markOf(path("busy.jpg")), QByteArray());
}

// The QCoreApplication serves both roles; when ORV_KILLED_WRITE is set, this process is a copy
// started by a kill test and returns killedWrite's code without running any test slot.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (const QByteArray path = qgetenv(kKilledWrite); !path.isEmpty())
        return killedWrite(QString::fromLocal8Bit(path));
    TestAtomicFileWriter test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_atomicfilewriter.moc"
