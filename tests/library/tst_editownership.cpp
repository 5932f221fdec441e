// Who a photo belongs to, and what it carries, through an edit or a restore by a user who is
// not root: a new file that could not keep the photo's owner and group is never written (the
// photo would become the editor's), and extended attributes that find no room on the file
// system are named as such, not as a full disk, while a crop backup's record that finds none
// is kept in the data folder. Root keeps owner, group and every attribute namespace.

#include "AsNobody.h"
#include "DiskFaults.h"
#include "EditFixtures.h"
#include "LogCapture.h"
#include "library/CropBackup.h"
#include "library/PhotoEditor.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <acl/libacl.h>
#include <cerrno>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace EditFixtures;
using DiskFaults::Call;

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Set for the copy run as nobody on a freshly made ext4 with 128-byte inodes, whose files keep
// all their extended attributes in one 1 KiB block.
constexpr char kSmallInodesVariable[] = "ORV_SMALL_INODES";

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

bool setOwner(const QString& path, uid_t uid, gid_t gid, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::chown(name.constData(), uid, gid) == 0 && ::chmod(name.constData(), mode) == 0;
}

bool setAcl(const QString& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS)
{
    const acl_t acl = ::acl_from_text(text);
    if (!acl)
        return false;
    const bool set = ::acl_set_file(QFile::encodeName(path).constData(), type, acl) == 0;
    ::acl_free(acl);
    return set;
}

QByteArray attribute(const QString& path, const char* name)
{
    QByteArray value(4096, '\0');
    const ssize_t length =
        ::getxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return length < 0 ? QByteArray() : value.left(length);
}

bool setAttribute(const QString& path, const char* name, const QByteArray& value)
{
    return ::setxattr(QFile::encodeName(path).constData(), name, value.constData(),
                      size_t(value.size()), 0) == 0;
}

// Gives the file user attributes until the file system has no room for one more of them;
// their names and values. The errno that stopped it is ENOSPC where it filled.
QMap<QByteArray, QByteArray> fillAttributes(const QString& path, int* stoppedBy)
{
    QMap<QByteArray, QByteArray> set;
    for (int n = 0; n < 1000; ++n) {
        const QByteArray name = "user.fill." + QByteArray::number(n);
        const QByteArray value = QByteArray(60, char('a' + n % 26));
        if (!setAttribute(path, name.constData(), value)) {
            *stoppedBy = errno;
            return set;
        }
        set.insert(name, value);
    }
    *stoppedBy = 0;
    return set;
}

bool keepsAttributes(const QString& path, const QMap<QByteArray, QByteArray>& attributes)
{
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        if (attribute(path, it.key().constData()) != it.value())
            return false;
    return true;
}

QString photoIn(const QString& folder)
{
    const QString file = folder + "/p.jpg";
    return writeImage(file, quadrantImage(QSize(64, 48)), "jpeg") ? file : QString();
}

PhotoEditor::EditResult edit(const QString& file, const QString& operation)
{
    if (operation == "restore") {
        const RestoreResult result = PhotoEditor::restoreFromBackup(file);
        if (result.restored)
            return {PhotoEditor::Outcome::written, {}};
        return {result.photoReplaced ? PhotoEditor::Outcome::failed : PhotoEditor::Outcome::refused,
                result.cause};
    }
    return PhotoEditor::transformFile(file, operation == "crop"
                                                ? ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))
                                                : ImageTransform::rotateRight());
}

// Runs this test function and data row again as nobody, on an ext4 with 128-byte inodes
// mounted in a mount namespace of its own, whose root folder is nobody's; the copy finds it
// in kSmallInodesVariable and keeps its data folder there. None when it cannot be mounted.
std::optional<AsNobody::Run> rerunOnSmallInodes()
{
    const QString mkfs = QStandardPaths::findExecutable("mkfs.ext4", {"/usr/sbin", "/sbin"});
    const QString unshare = QStandardPaths::findExecutable("unshare");
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (mkfs.isEmpty() || unshare.isEmpty() || setpriv.isEmpty())
        return std::nullopt;
    QTemporaryDir scratch;
    const QString image = scratch.filePath("small-inodes.ext4");
    QFile imageFile(image);
    if (!imageFile.open(QIODevice::WriteOnly) || !imageFile.resize(16 << 20))
        return std::nullopt;
    imageFile.close();
    QProcess format;
    format.setProcessChannelMode(QProcess::MergedChannels); // its deprecation warning
    format.start(mkfs, {"-q", "-F", "-I", "128", "-b", "1024", "-E",
                        QStringLiteral("root_owner=%1:%2").arg(kNobody).arg(kNogroup), image});
    if (!format.waitForFinished(60000) || format.exitStatus() != QProcess::NormalExit ||
        format.exitCode() != 0)
        return std::nullopt;
    QTemporaryDir mountPoint;
    QString selection = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag && *tag)
        selection += QLatin1Char(':') + QString::fromUtf8(tag);
    QProcess copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kSmallInodesVariable, mountPoint.path());
    environment.insert("XDG_DATA_HOME", mountPoint.path() + "/data");
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(unshare,
               {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                "mount -o loop \"$1\" \"$2\" || exit 77; exec \"$3\" --reuid=65534 --regid=65534 "
                "--clear-groups -- \"$0\" \"$4\"",
                QCoreApplication::applicationFilePath(), image, mountPoint.path(), setpriv,
                selection});
    if (!copy.waitForFinished(120000) || copy.exitStatus() != QProcess::NormalExit ||
        copy.exitCode() == 77)
        return std::nullopt;
    AsNobody::Run run;
    run.output = QString::fromLocal8Bit(copy.readAll());
    run.started = run.output.contains(QLatin1String("********* Start testing of"));
    run.passed = run.started && copy.exitCode() == 0;
    return run;
}

} // namespace

class TestEditOwnership : public QObject {
    Q_OBJECT

private slots:
    void editsThatWouldHandThePhotoOverAreRefused_data();
    void editsThatWouldHandThePhotoOverAreRefused();
    void rootKeepsOwnerGroupAndEveryAttribute_data();
    void rootKeepsOwnerGroupAndEveryAttribute();
    void attributesWithoutRoomOnExt4_data();
    void attributesWithoutRoomOnExt4();
    void attributesWithoutRoomAreNotAFullDisk_data();
    void attributesWithoutRoomAreNotAFullDisk();
};

void TestEditOwnership::editsThatWouldHandThePhotoOverAreRefused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("photo");
    QTest::addColumn<bool>("refused"); // else written, with the owner and group kept
    for (const char* operation : {"rotate", "crop", "restore"}) {
        QTest::addRow("%s, another user's photo writable by its group", operation)
            << operation << "group" << true;
        QTest::addRow("%s, another user's photo writable through its ACL", operation)
            << operation << "acl" << true;
        QTest::addRow("%s, another user's photo writable by everyone", operation)
            << operation << "everyone" << true;
        QTest::addRow("%s, own photo in a group the user is not in", operation)
            << operation << "foreign group" << true;
        QTest::addRow("%s, own photo in a set-group-ID folder of another group", operation)
            << operation << "set-group-ID folder" << false;
    }
}

void TestEditOwnership::editsThatWouldHandThePhotoOverAreRefused()
{
    // A user may write a photo they do not own (by its group, its ACL or its mode), but the
    // file an edit writes in its place would be theirs: the photo's owner (mode 640, now
    // "other") could no longer read it. The edit and the restore are refused before anything
    // is touched, and the menus say why. Root makes the folder and the photos; nobody edits.
    QFETCH(QString, operation);
    QFETCH(QString, photo);
    QFETCH(bool, refused);
    if (::geteuid() == 0) {
        const bool setGroupId = photo == "set-group-ID folder";
        const AsNobody::SharedFolder shared(setGroupId ? 02777 : 0777);
        QVERIFY(shared.isValid());
        const QString file = photoIn(shared.path());
        QVERIFY(!file.isEmpty());
        const QString backup = PhotoEditor::backupPath(file);
        if (operation == "restore")
            QVERIFY(QFile::copy(file, backup));
        for (const QString& path :
             operation == "restore" ? QStringList{file, backup} : QStringList{file}) {
            if (photo == "group")
                QVERIFY(setOwner(path, 0, kNogroup, 0660));
            else if (photo == "acl")
                QVERIFY(setOwner(path, 0, 0, 0640) && setAcl(path, "u::rw-,u:65534:rw-,g::r--,"
                                                                   "m::rw-,o::---"));
            else if (photo == "everyone")
                QVERIFY(setOwner(path, 0, 0, 0666));
            else if (photo == "foreign group")
                QVERIFY(setOwner(path, kNobody, 0, 0640));
            else
                QVERIFY(setOwner(path, kNobody, kNogroup, 0640));
        }
        ORV_RUN_AS_NOBODY();
    }
    const QString folder = AsNobody::sharedFolder();
    if (folder.isEmpty())
        QSKIP("only root can make another user's photo for this test");
    const QString file = folder + "/p.jpg";
    QVERIFY(::access(QFile::encodeName(file).constData(), W_OK) == 0);
    const QByteArray before = readAll(file);
    const struct stat owner = statOf(file);
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    LogCapture log;
    const PhotoEditor::EditResult result = edit(file, operation);
    if (refused) {
        QCOMPARE(PhotoEditor::writeAccess(file).kind, FailureCause::Kind::ownerNotKept);
        QCOMPARE(result.outcome, PhotoEditor::Outcome::refused);
        QCOMPARE(result.cause.kind, FailureCause::Kind::ownerNotKept);
        QCOMPARE(log.lines(),
                 QStringList({"❌ 新文件无法保留照片的所有者和群组，未修改文件: " + file}));
        QCOMPARE(readAll(file), before);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), entries);
    } else {
        QCOMPARE(PhotoEditor::writeAccess(file).kind, FailureCause::Kind::none);
        QCOMPARE(result.outcome, PhotoEditor::Outcome::written);
    }
    const struct stat after = statOf(file);
    QCOMPARE(after.st_uid, owner.st_uid);
    QCOMPARE(after.st_gid, owner.st_gid);
    QCOMPARE(after.st_mode & 07777, owner.st_mode & 07777);
}

void TestEditOwnership::rootKeepsOwnerGroupAndEveryAttribute_data()
{
    QTest::addColumn<QString>("operation");
    for (const char* operation : {"rotate", "crop", "restore"})
        QTest::newRow(operation) << QString(operation);
}

void TestEditOwnership::rootKeepsOwnerGroupAndEveryAttribute()
{
    // Root may give a file away and set every namespace: another user's photo, edited by
    // root, stays theirs, with the attributes only root can see.
    if (::geteuid() != 0)
        QSKIP("only root can give files away and set trusted attributes");
    QFETCH(QString, operation);
    QTemporaryDir dir;
    const QString file = photoIn(dir.path());
    QVERIFY(!file.isEmpty());
    if (!setAttribute(file, "trusted.orvanta-test", "root's") ||
        !setAttribute(file, "user.xdg.tags", "holiday"))
        QSKIP("the temporary folder keeps no trusted or user attributes");
    if (operation == "restore")
        QCOMPARE(edit(file, "crop").outcome, PhotoEditor::Outcome::written);
    QVERIFY(setOwner(file, kNobody, kNogroup, 0640));
    const QString backup = PhotoEditor::backupPath(file);
    if (operation == "restore")
        QVERIFY(setOwner(backup, kNobody, kNogroup, 0640));

    QCOMPARE(edit(file, operation).outcome, PhotoEditor::Outcome::written);
    for (const QString& path :
         operation == "crop" ? QStringList{file, backup} : QStringList{file}) {
        const struct stat info = statOf(path);
        QCOMPARE(info.st_uid, kNobody);
        QCOMPARE(info.st_gid, kNogroup);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));
        QCOMPARE(attribute(path, "trusted.orvanta-test"), QByteArray("root's"));
        QCOMPARE(attribute(path, "user.xdg.tags"), QByteArray("holiday"));
    }
}

void TestEditOwnership::attributesWithoutRoomOnExt4_data()
{
    QTest::addColumn<QString>("operation");
    // The new file inherits its folder's default ACL before it takes the photo's attributes,
    // which then no longer fit.
    QTest::newRow("rotate, with the folder's default ACL") << "rotate";
    // The backup takes the photo's attributes, which leave no room for its record.
    QTest::newRow("crop, then restore") << "crop";
}

void TestEditOwnership::attributesWithoutRoomOnExt4()
{
    // On ext4 with small inodes a file's attributes share one block. An edit whose new file
    // cannot hold them fails with that cause, not "the disk is full", and leaves the photo as
    // it was; a crop backup whose record does not fit beside them keeps it in the data
    // folder, and restores as any other.
    QFETCH(QString, operation);
    if (::geteuid() == 0) {
        const std::optional<AsNobody::Run> run = rerunOnSmallInodes();
        if (!run)
            QSKIP("an ext4 image with small inodes cannot be made and mounted here "
                  "(attributesWithoutRoomAreNotAFullDisk injects the error instead)");
        QVERIFY2(run->started, qPrintable(run->output));
        QVERIFY2(run->passed, qPrintable(run->output));
        return;
    }
    const QString mounted = qEnvironmentVariable(kSmallInodesVariable);
    if (mounted.isEmpty())
        QSKIP("only root can mount the file system this test needs");
    const QString folder = mounted + "/photos";
    QVERIFY(QDir().mkpath(folder));
    const QString file = photoIn(folder);
    QVERIFY(!file.isEmpty());
    int stoppedBy = 0;
    const QMap<QByteArray, QByteArray> attributes = fillAttributes(file, &stoppedBy);
    QCOMPARE(stoppedBy, ENOSPC);
    QVERIFY(attributes.size() > 4);
    const QByteArray original = readAll(file);
    const QString backup = PhotoEditor::backupPath(file);

    if (operation == "rotate") {
        QVERIFY(setAcl(folder,
                       "u::rwx,u:1001:rwx,u:1002:rwx,u:1003:rwx,u:1004:rwx,u:1005:rwx,u:1006:rwx,"
                       "g::r-x,m::rwx,o::r-x",
                       ACL_TYPE_DEFAULT));
        LogCapture log;
        const PhotoEditor::EditResult result = edit(file, "rotate");
        QCOMPARE(result.outcome, PhotoEditor::Outcome::failed);
        QCOMPARE(result.cause.kind, FailureCause::Kind::noRoomForAttributes);
        QVERIFY2(log.contains("❌ 图片变换保存失败: " + file), qPrintable(log.lines().join('\n')));
        QCOMPARE(readAll(file), original);
        QVERIFY(keepsAttributes(file, attributes));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList({"p.jpg"}));
        return;
    }
    const PhotoEditor::EditResult cropped = edit(file, "crop");
    QCOMPARE(cropped.cause, FailureCause());
    QCOMPARE(cropped.outcome, PhotoEditor::Outcome::written);
    QCOMPARE(readAll(backup), original);
    QVERIFY(keepsAttributes(backup, attributes));
    QVERIFY(keepsAttributes(file, attributes));
    QVERIFY(attribute(backup, "user.orvanta.crop-backup-of").isEmpty());
    const QDir records(mounted + "/data/Orvanta/CropBackups");
    QVERIFY(!records.entryList({"*.record"}, QDir::Files).isEmpty());
    QVERIFY(CropBackup::belongsTo(backup, file));

    const RestoreResult restored = PhotoEditor::restoreFromBackup(file);
    QVERIFY(restored.restored);
    QCOMPARE(readAll(file), original);
    QVERIFY(keepsAttributes(file, attributes));
    QVERIFY(!QFile::exists(backup));
    QCOMPARE(records.entryList({"*.record"}, QDir::Files), QStringList());
}

void TestEditOwnership::attributesWithoutRoomAreNotAFullDisk_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("operation");
    for (const char* operation : {"rotate", "crop"}) {
        QTest::addRow("no room left for an attribute, %s", operation) << ENOSPC << operation;
        QTest::addRow("an attribute too large, %s", operation) << E2BIG << operation;
    }
}

void TestEditOwnership::attributesWithoutRoomAreNotAFullDisk()
{
    // The file system refuses the photo's attributes on the new file (as ext4 with small
    // inodes does, or any with a smaller limit than the photo's): the edit says so, and the
    // photo is as it was. The disk has room.
    QFETCH(int, error);
    QFETCH(QString, operation);
    QVERIFY(DiskFaults::inEffect());
    QTemporaryDir dir;
    const QString file = photoIn(dir.path());
    QVERIFY(!file.isEmpty());
    if (!setAttribute(file, "user.xdg.tags", "holiday"))
        QSKIP("the temporary folder keeps no user attributes");
    const QByteArray original = readAll(file);

    PhotoEditor::EditResult result;
    {
        DiskFaults::Scope fault(dir.path(), Call::setxattr, error);
        result = edit(file, operation);
    }
    QCOMPARE(result.outcome, PhotoEditor::Outcome::failed);
    QCOMPARE(result.cause.kind, FailureCause::Kind::noRoomForAttributes);
    QCOMPARE(readAll(file), original);
    QCOMPARE(attribute(file, "user.xdg.tags"), QByteArray("holiday"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"p.jpg"}));
}

QTEST_GUILESS_MAIN(TestEditOwnership)
#include "tst_editownership.moc"
