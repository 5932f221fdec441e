// The shared library types: folders, the listing filter, sidebar rows, sort settings, media types
// and paths.

#include "library/Folder.h"
#include "library/FolderProcessingState.h"
#include "library/LibraryFilter.h"
#include "library/LibraryPaths.h"
#include "library/MediaTypes.h"
#include "library/SortCriterion.h"

#include <QJsonArray>
#include <QTest>

namespace {

// Leaves children as nullopt unless a list is given, so tests can tell an absent child list from
// an empty one.
Folder folder(const QString& path, std::optional<QList<Folder>> children = std::nullopt)
{
    return Folder{QUrl::fromLocalFile(path), std::move(children)};
}

} // namespace

class TestLibraryTypes : public QObject {
    Q_OBJECT

private slots:
    void folderEqualityFollowsTheWholeTree()
    {
        const Folder bare = folder("/x/A");
        const Folder emptyChildren = folder("/x/A", QList<Folder>{});
        const Folder withChild = folder("/x/A", QList<Folder>{folder("/x/A/B")});
        QCOMPARE(bare.id(), emptyChildren.id());
        QVERIFY(bare != emptyChildren);
        QVERIFY(emptyChildren != withChild);
        QCOMPARE(withChild, folder("/x/A", QList<Folder>{folder("/x/A/B")}));
        QVERIFY(withChild != folder("/x/A", QList<Folder>{folder("/x/A/B", QList<Folder>{})}));
        QCOMPARE(qHash(withChild), qHash(folder("/x/A", QList<Folder>{folder("/x/A/B")})));
        // The hash tells an absent child list from an empty one as well, so QHash and QSet keyed
        // on Folder see two distinct keys.
        QVERIFY(qHash(bare) != qHash(emptyChildren));
    }

    void folderIdentityIsTheAbsoluteURLString()
    {
        QCOMPARE(folder("/x/My Photos").id(), QStringLiteral("file:///x/My%20Photos"));
        QCOMPARE(folder("/x/My Photos").path(), QStringLiteral("/x/My Photos"));
        // The outer parentheses keep the comma inside the brace initialiser from splitting the
        // QCOMPARE arguments.
        QCOMPARE((Folder{QUrl("file:///x/A/"), std::nullopt}.path()), QStringLiteral("/x/A"));
    }

    void folderSerialisation()
    {
        const Folder tree = folder("/x/A", QList<Folder>{folder("/x/A/B"), folder("/x/A/C")});
        const QJsonObject json = tree.toJson();
        QCOMPARE(json.value("url").toString(), QStringLiteral("file:///x/A"));
        QCOMPARE(json.value("children").toArray().size(), 2);
        // toJson writes "children" only for a present list. Leaf children built by folder() have
        // none, so the key is missing inside the array, and fromJson reads that back as nullopt.
        QVERIFY(!json.value("children").toArray().at(0).toObject().contains("children"));
        QCOMPARE(Folder::fromJson(json), tree);

        QVERIFY(!folder("/x/A").toJson().contains("children"));
        // An explicit empty list is written as a key, which keeps it apart from an absent one
        // across a round trip.
        QVERIFY(folder("/x/A", QList<Folder>{}).toJson().contains("children"));
        const QJsonObject withoutChildren{{"url", "file:///x/A"}, {"other", 1}};
        // Unknown keys such as "other" are ignored.
        QCOMPARE(Folder::fromJson(withoutChildren), folder("/x/A"));
        // An object with no "url" gives no folder, even when it carries a children array.
        QVERIFY(!Folder::fromJson(QJsonObject{{"children", QJsonArray{}}}));
    }

    // Each row is checked in both directions. Folder filters compare whole trees, tags compare
    // case-sensitively, and an empty tag is still a tag filter. Because the kind takes part in
    // equality, tag "3" never equals rating 3.
    void filterEquality_data()
    {
        QTest::addColumn<LibraryFilter>("a");
        QTest::addColumn<LibraryFilter>("b");
        QTest::addColumn<bool>("equal");
        const Folder withChild = folder("/x/A", QList<Folder>{folder("/x/A/B")});
        // A default-constructed filter is the same value as none().
        QTest::newRow("none") << LibraryFilter::none() << LibraryFilter() << true;
        QTest::newRow("same folder")
            << LibraryFilter::folder(withChild) << LibraryFilter::folder(withChild) << true;
        QTest::newRow("folder with another tree")
            << LibraryFilter::folder(withChild) << LibraryFilter::folder(folder("/x/A")) << false;
        QTest::newRow("same tag") << LibraryFilter::tag("beach") << LibraryFilter::tag("beach")
                                  << true;
        QTest::newRow("tags differ in case")
            << LibraryFilter::tag("beach") << LibraryFilter::tag("Beach") << false;
        QTest::newRow("empty tag is a tag")
            << LibraryFilter::tag("") << LibraryFilter::none() << false;
        QTest::newRow("same rating")
            << LibraryFilter::rating(3) << LibraryFilter::rating(3) << true;
        QTest::newRow("other rating")
            << LibraryFilter::rating(3) << LibraryFilter::rating(4) << false;
        QTest::newRow("tag named like a rating")
            << LibraryFilter::tag("3") << LibraryFilter::rating(3) << false;
    }

    void filterEquality()
    {
        QFETCH(LibraryFilter, a);
        QFETCH(LibraryFilter, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Comparing in both orders catches an operator that only looks at the left operand's kind.
        QCOMPARE(b == a, equal);
    }

    // Each factory sets exactly one kind, and the selectors for the other two kinds return
    // nullopt. The default filter is none, with all three empty.
    void filterHoldsOneKind()
    {
        const LibraryFilter byFolder = LibraryFilter::folder(folder("/x/A"));
        QCOMPARE(byFolder.kind(), LibraryFilter::Kind::folder);
        QCOMPARE(byFolder.selectedFolder(), std::optional<Folder>(folder("/x/A")));
        QVERIFY(!byFolder.selectedTag() && !byFolder.selectedRating());

        const LibraryFilter byTag = LibraryFilter::tag("beach");
        QCOMPARE(byTag.kind(), LibraryFilter::Kind::tag);
        QCOMPARE(byTag.selectedTag(), std::optional<QString>("beach"));
        QVERIFY(!byTag.selectedFolder() && !byTag.selectedRating());

        const LibraryFilter byRating = LibraryFilter::rating(5);
        QCOMPARE(byRating.kind(), LibraryFilter::Kind::rating);
        QCOMPARE(byRating.selectedRating(), std::optional<int>(5));
        QVERIFY(!byRating.selectedFolder() && !byRating.selectedTag());

        QVERIFY(LibraryFilter().isNone());
        QVERIFY(!LibraryFilter().selectedFolder() && !LibraryFilter().selectedTag() &&
                !LibraryFilter().selectedRating());
    }

    void sortSettingsFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isCriterion");
        // Enum values are stored as ints so one column serves both enums. Parsing is exact and
        // case-sensitive: "file name", "descending" and "Size" all give no value.
        QTest::addColumn<int>("expected"); // -1: no value
        QTest::newRow("File Name") << "File Name" << true << int(SortCriterion::filename);
        QTest::newRow("Rating") << "Rating" << true << int(SortCriterion::rating);
        QTest::newRow("lower case") << "file name" << true << -1;
        QTest::newRow("other") << "Size" << true << -1;
        QTest::newRow("Descending") << "Descending" << false << int(SortOrder::descending);
        QTest::newRow("descending") << "descending" << false << -1;
    }
    void sortSettingsFromText()
    {
        QFETCH(QString, text);
        QFETCH(bool, isCriterion);
        QFETCH(int, expected);
        // The flag picks which parser a row goes to, since criterion and order texts share one
        // table.
        if (isCriterion) {
            const auto value = sortCriterionFromRawValue(text);
            QCOMPARE(value ? int(*value) : -1, expected);
        } else {
            const auto value = sortOrderFromRawValue(text);
            QCOMPARE(value ? int(*value) : -1, expected);
        }
    }

    void sortCasesInMenuOrder()
    {
        QStringList texts;
        for (SortCriterion c : allSortCriteria())
            texts << rawValue(c);
        // allSortCriteria yields the menu order, and rawValue gives the same display text that the
        // parsers above accept.
        QCOMPARE(texts, (QStringList{"File Name", "Creation Date", "Modification Date", "Rating"}));
        QCOMPARE(rawValue(allSortOrders().last()), QStringLiteral("Descending"));
        // stateName yields lower-case names, unlike the capitalised sort texts.
        QCOMPARE(stateName(FolderProcessingState::vectors), QStringLiteral("vectors"));
    }

    void extensionSets()
    {
        // These counts pin the extension lists exactly, so adding or removing an extension means
        // updating them here.
        QCOMPARE(MediaTypes::imageExtensionList().size(), 56);
        QCOMPARE(MediaTypes::supportedImageExtensions().size(), 56);
        QCOMPARE(MediaTypes::videoExtensionLiterals().size(), 21);
        QCOMPARE(MediaTypes::supportedVideoExtensions().size(), 19);
        QVERIFY(MediaTypes::supportedVideoExtensions().contains("m4v"));
        QVERIFY(MediaTypes::supportedVideoExtensions().contains("wmv"));
        // The image and video sets share no extension, so no path can be reported as both kinds.
        QVERIFY(!MediaTypes::supportedImageExtensions().intersects(
            MediaTypes::supportedVideoExtensions()));
    }

    // Matching is case-insensitive and looks only at the text after the last dot of the last path
    // component. "backup.tar.gz" is judged by "gz", "__a.jpg.bak" by "bak", and "x.jpg/file" has
    // no extension at all.
    void mediaTypeTest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("video");
        QTest::newRow("upper-case JPG") << "/p/IMG_0001.JPG" << true << false;
        QTest::newRow("upper-case M4V") << "/p/clip.M4V" << false << true;
        QTest::newRow("raw") << "/p/a.cr3" << true << false;
        QTest::newRow("no extension") << "/p/README" << false << false;
        QTest::newRow("text") << "/p/notes.txt" << false << false;
        QTest::newRow("last extension counts") << "/p/backup.tar.gz" << false << false;
        QTest::newRow("backup of a photo") << "/p/__a.jpg.bak" << false << false;
        QTest::newRow("dot in folder") << "/p/x.jpg/file" << false << false;
    }
    void mediaTypeTest()
    {
        QFETCH(QString, path);
        QFETCH(bool, image);
        QFETCH(bool, video);
        QCOMPARE(MediaTypes::isImageFile(path), image);
        QCOMPARE(MediaTypes::isVideoFile(path), video);
        // isMediaFile is exactly the union of the two checks.
        QCOMPARE(MediaTypes::isMediaFile(path), image || video);
    }

    // Containment works on whole components, so "/x/Photos2" is outside "/x/Photos" despite the
    // shared prefix. A folder counts as inside itself, a trailing slash on the folder is ignored,
    // "/" contains every absolute path, and an empty folder contains nothing.
    void pathInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inside");
        QTest::newRow("the folder itself") << "/x/Photos"
                                           << "/x/Photos" << true;
        QTest::newRow("a file in it") << "/x/Photos/a.jpg"
                                      << "/x/Photos" << true;
        QTest::newRow("deeper") << "/x/Photos/2024/a.jpg"
                                << "/x/Photos" << true;
        QTest::newRow("sibling sharing the prefix") << "/x/Photos2/a.jpg"
                                                    << "/x/Photos" << false;
        QTest::newRow("sibling folder") << "/x/Photos2"
                                        << "/x/Photos" << false;
        QTest::newRow("folder with slash") << "/x/Photos/a.jpg"
                                           << "/x/Photos/" << true;
        QTest::newRow("parent") << "/x"
                                << "/x/Photos" << false;
        QTest::newRow("root folder") << "/x/a.jpg"
                                     << "/" << true;
        QTest::newRow("empty folder") << "/x/a.jpg"
                                      << "" << false;
    }
    void pathInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(bool, inside);
        QCOMPARE(isPathInside(path, folder), inside);
    }

    void pathHelpers()
    {
        // pathExtension lowercases the suffix and takes only the last one. It is empty when the
        // last component has no dot, even if a folder name has one.
        QCOMPARE(pathExtension("/p/IMG.JPG"), QStringLiteral("jpg"));
        QCOMPARE(pathExtension("/p/a.tar.gz"), QStringLiteral("gz"));
        QCOMPARE(pathExtension("/p.d/file"), QString());
        QCOMPARE(lastPathComponent("/p/a b.jpg"), QStringLiteral("a b.jpg"));
        // urlPath drops a trailing slash but keeps the root "/" whole.
        QCOMPARE(urlPath(QUrl::fromLocalFile("/a/b c/")), QStringLiteral("/a/b c"));
        QCOMPARE(urlPath(QUrl::fromLocalFile("/")), QStringLiteral("/"));
        // A missing file gives 0.0 rather than an error.
        QCOMPARE(fileModificationTime("/definitely/not/here"), 0.0);
    }
};

// The appless main builds no application object, since these value types need no event loop.
QTEST_APPLESS_MAIN(TestLibraryTypes)
#include "tst_librarytypes.moc"
