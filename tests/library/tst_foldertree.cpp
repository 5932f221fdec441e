/*
 * Tests FolderTree's two walks over real folders made in a FolderSandbox: build, which turns a
 * folder into a Folder tree of its visible subfolders, and findMediaFiles, which gathers media
 * files by extension and lists the folders it could not read. Some tests install a FailingReader
 * through a ReaderScope so that listing chosen folders fails, and a LogCapture to see what was
 * logged. The helpers sort names before comparing, so the order in which a walk lists entries
 * never matters.
 */
#include "common/FolderFixtures.h"
#include "common/HostileFiles.h"
#include "common/LogCapture.h"
#include "library/FolderTree.h"
#include "library/MediaTypes.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The last path components of a folder's direct children, sorted; an absent children list gives
// the same empty list as a folder with none.
QStringList childNames(const Folder& folder)
{
    QStringList names;
    if (folder.children)
        for (const Folder& child : *folder.children)
            names << QFileInfo(child.path()).fileName();
    names.sort();
    return names;
}

// The union of the image and video extension sets, used as the filter for every scan here.
QSet<QString> mediaExtensions()
{
    return MediaTypes::supportedImageExtensions() | MediaTypes::supportedVideoExtensions();
}

} // namespace

class tst_FolderTree : public QObject {
    Q_OBJECT

private slots:
    void treeLeavesOutHiddenFoldersAndFiles();
    void folderWithoutSubfoldersHasAbsentChildren();
    void symlinkCycleEnds();
    void unlistableSubfolderStandsWithoutChildren();
    void mediaScanFindsMediaByExtension();
    void mediaScanReportsUnreadableFolders();
    void mediaScanSkipsSpecialFiles();
    void namesThatAreNotUtf8AreLeftOut();
};

// Only folders become children, so a.jpg is not listed; ".hidden" is left out, and 2024, which
// holds no folder, ends with absent children while 2023-05 holds day1.
void tst_FolderTree::treeLeavesOutHiddenFoldersAndFiles()
{
    FolderSandbox box;
    box.mkdir(QStringLiteral("root/2023-05/day1"));
    box.mkdir(QStringLiteral("root/2024"));
    box.mkdir(QStringLiteral("root/.hidden/inner"));
    box.touch(QStringLiteral("root/a.jpg"));

    const Folder tree = FolderTree::build(QUrl::fromLocalFile(box.path(QStringLiteral("root"))));
    QCOMPARE(tree.url, QUrl::fromLocalFile(box.path(QStringLiteral("root"))));
    QCOMPARE(childNames(tree), (QStringList{QStringLiteral("2023-05"), QStringLiteral("2024")}));
    for (const Folder& child : *tree.children) {
        if (child.path().endsWith(QStringLiteral("2023-05")))
            QCOMPARE(childNames(child), QStringList{QStringLiteral("day1")});
        else
            QVERIFY(!child.children);
    }
}

// A folder with files but no subfolders gets nullopt children, not an empty list.
void tst_FolderTree::folderWithoutSubfoldersHasAbsentChildren()
{
    FolderSandbox box;
    box.touch(QStringLiteral("flat/a.jpg"));
    const Folder tree = FolderTree::build(QUrl::fromLocalFile(box.path(QStringLiteral("flat"))));
    QVERIFY(!tree.children.has_value());
}

// Two links under sub lead back to root and to sub itself; the walk must end instead of looping
// through them.
void tst_FolderTree::symlinkCycleEnds()
{
    FolderSandbox box;
    box.mkdir(QStringLiteral("root/sub"));
    box.touch(QStringLiteral("root/sub/a.jpg"));
    QVERIFY(
        QFile::link(box.path(QStringLiteral("root")), box.path(QStringLiteral("root/sub/back"))));
    QVERIFY(QFile::link(box.path(QStringLiteral("root/sub")),
                        box.path(QStringLiteral("root/sub/self"))));

    const Folder tree = FolderTree::build(QUrl::fromLocalFile(box.path(QStringLiteral("root"))));
    QCOMPARE(childNames(tree), QStringList{QStringLiteral("sub")});
    QVERIFY2(!tree.children->first().children, "links back to an ancestor are not entered");

    // A link to a folder outside the walked path is followed like a folder.
    box.mkdir(QStringLiteral("elsewhere/deep"));
    // A link to a folder outside root is entered and named by the link, so "link" joins "sub"
    // among the children.
    QVERIFY(
        QFile::link(box.path(QStringLiteral("elsewhere")), box.path(QStringLiteral("root/link"))));
    const Folder linked = FolderTree::build(QUrl::fromLocalFile(box.path(QStringLiteral("root"))));
    QCOMPARE(childNames(linked), (QStringList{QStringLiteral("link"), QStringLiteral("sub")}));

    // The file is found once, by its real path, and not again through the back or self links;
    // elsewhere/deep holds no files.
    const MediaScan scan =
        FolderTree::findMediaFiles(box.path(QStringLiteral("root")), mediaExtensions());
    QCOMPARE(scan.files, QStringList{box.path(QStringLiteral("root/sub/a.jpg"))});
}

// Listing root/locked fails with an I/O error: locked still appears as a child but without
// children, while open keeps its inner folder.
void tst_FolderTree::unlistableSubfolderStandsWithoutChildren()
{
    FolderSandbox box;
    box.mkdir(QStringLiteral("root/locked/inner"));
    box.mkdir(QStringLiteral("root/open/inner"));
    FailingReader reader({box.path(QStringLiteral("root/locked"))});
    ReaderScope scope(&reader);
    LogCapture log;

    const Folder tree = FolderTree::build(QUrl::fromLocalFile(box.path(QStringLiteral("root"))));
    QCOMPARE(childNames(tree), (QStringList{QStringLiteral("locked"), QStringLiteral("open")}));
    for (const Folder& child : *tree.children)
        QCOMPARE(child.children.has_value(), child.path().endsWith(QStringLiteral("open")));
    // The failure is logged with the error text, not thrown.
    QVERIFY(log.contains(QStringLiteral("Error building folder hierarchy: Input/output error")));
}

// Extensions match without regard to case (JPG, MOV, cr3); hidden files, files inside hidden
// folders, other or double extensions, names with no extension and a folder named like a photo are
// all left out.
void tst_FolderTree::mediaScanFindsMediaByExtension()
{
    FolderSandbox box;
    const QStringList wanted{box.touch(QStringLiteral("r/IMG_0001.JPG")),
                             box.touch(QStringLiteral("r/sub/clip.MOV")),
                             box.touch(QStringLiteral("r/sub/deeper/raw.cr3"))};
    box.touch(QStringLiteral("r/.hidden.jpg"));
    box.touch(QStringLiteral("r/.cache/in-hidden.jpg"));
    box.touch(QStringLiteral("r/notes.txt"));
    box.touch(QStringLiteral("r/backup.tar.gz"));
    box.touch(QStringLiteral("r/noextension"));
    box.mkdir(QStringLiteral("r/folder.jpg"));

    MediaScan scan = FolderTree::findMediaFiles(box.path(QStringLiteral("r")), mediaExtensions());
    QStringList found = scan.files;
    found.sort();
    QStringList expected = wanted;
    expected.sort();
    QCOMPARE(found, expected);
    QVERIFY(scan.unreadableFolders.isEmpty());

    // A root that does not exist gives no files and is reported as unreadable itself.
    const MediaScan missing =
        FolderTree::findMediaFiles(box.path(QStringLiteral("gone")), mediaExtensions());
    QVERIFY(missing.files.isEmpty());
    QCOMPARE(missing.unreadableFolders, QStringList{box.path(QStringLiteral("gone"))});
}

// A regular file and a link to it are both found, each under its own path; a FIFO, a link to it, a
// socket, a link to a device and a dangling link are left out, by what they are and not by their
// names.
void tst_FolderTree::mediaScanSkipsSpecialFiles()
{
    FolderSandbox box;
    const QString photo = box.touch(QStringLiteral("r/photo.jpg"));
    const QString linked = box.path(QStringLiteral("r/linked.jpg"));
    QVERIFY(QFile::link(photo, linked));
    // Every reader would block on the FIFO or read the device for ever.
    QVERIFY(HostileFiles::makeFifo(box.path(QStringLiteral("r/clip.mp4"))));
    QVERIFY(QFile::link(box.path(QStringLiteral("r/clip.mp4")),
                        box.path(QStringLiteral("r/to-fifo.mov"))));
    QVERIFY(HostileFiles::makeSocket(box.path(QStringLiteral("r/socket.jpg"))));
    QVERIFY(HostileFiles::makeDeviceLink(box.path(QStringLiteral("r/zero.mp4"))));
    QVERIFY(QFile::link(box.path(QStringLiteral("r/gone.jpg")),
                        box.path(QStringLiteral("r/dangling.jpg"))));

    QStringList found =
        FolderTree::findMediaFiles(box.path(QStringLiteral("r")), mediaExtensions()).files;
    found.sort();
    QCOMPARE(found, (QStringList{linked, photo}));
}

// Only the folder that failed is reported; b.jpg inside it counts as hidden, a.jpg does not, and
// neither does r/bad2/c.jpg, whose path starts with the same characters but lies in another
// folder.
void tst_FolderTree::mediaScanReportsUnreadableFolders()
{
    FolderSandbox box;
    const QString kept = box.touch(QStringLiteral("r/a.jpg"));
    const QString hidden = box.touch(QStringLiteral("r/bad/b.jpg"));
    FailingReader reader({box.path(QStringLiteral("r/bad"))});
    ReaderScope scope(&reader);

    const MediaScan scan =
        FolderTree::findMediaFiles(box.path(QStringLiteral("r")), mediaExtensions());
    QCOMPARE(scan.files, QStringList{kept});
    QCOMPARE(scan.unreadableFolders, QStringList{box.path(QStringLiteral("r/bad"))});
    QVERIFY(scan.isHiddenByUnreadableFolder(hidden));
    QVERIFY(!scan.isHiddenByUnreadableFolder(kept));
    QVERIFY(!scan.isHiddenByUnreadableFolder(box.path(QStringLiteral("r/bad2/c.jpg"))));
}

// The main function and the moc include need only the class declaration, so the slot defined below
// is still registered and run.
QTEST_GUILESS_MAIN(tst_FolderTree)
#include "tst_foldertree.moc"

// Names are text here; bytes that are not UTF-8 cannot be named again once read as text,
// so such files and folders are not offered at all. Other unusual names are.
void tst_FolderTree::namesThatAreNotUtf8AreLeftOut()
{
    FolderSandbox box;
    const QString root = box.mkdir(QStringLiteral("r"));
    // The names that are not UTF-8 are made with POSIX calls on the encoded root path, because a
    // QString cannot carry those bytes.
    const QByteArray native = QFile::encodeName(root);
    // A lone 0xFF byte is never valid UTF-8, so this folder and the in.jpg inside it must not be
    // offered.
    QCOMPARE(::mkdir((native + "/d\xffir").constData(), 0755), 0);
    for (const QByteArray& file : {QByteArray("/caf\xe9.jpg"), QByteArray("/d\xffir/in.jpg")}) {
        const int fd = ::open((native + file).constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    // A line break and accented letters are valid UTF-8, so these names are kept.
    const QString lineBreak = box.touch(QStringLiteral("r/two\nlines.jpg"));
    const QString accented = box.touch(QStringLiteral("r/café/été.jpg"));

    const Folder tree = FolderTree::build(QUrl::fromLocalFile(root));
    // Only café survives among the folders; the folder with the invalid byte is left out.
    QCOMPARE(childNames(tree), QStringList{QStringLiteral("café")});
    MediaScan scan = FolderTree::findMediaFiles(root, mediaExtensions());
    scan.files.sort();
    // Neither the file named with a lone Latin-1 byte nor the file under the invalid folder
    // appears.
    QCOMPARE(scan.files, (QStringList{accented, lineBreak}));
    // Each path reported must name a file that exists, so each name goes to text and back
    // unchanged.
    for (const QString& file : std::as_const(scan.files))
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
}
