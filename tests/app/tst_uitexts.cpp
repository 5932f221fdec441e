// What a new user reads first, in English and in Chinese: every button that shows only an
// icon has a tooltip and a name for screen readers, a tag's count follows the tag directly,
// and Qt's own folder panel names folders in the interface's language.
#include "AlertRecorder.h"
#include "AppFixtures.h"
#include "LibraryFixtures.h"
#include "MediaFixtures.h"
#include "app/ContentView.h"
#include "app/Translations.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "platform/Paths.h"
#include "store/EmbeddingStore.h"
#include "update/UpdateService.h"
#include "viewer/ExportFlow.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorView.h"
#include "viewer/StarRatingRow.h"
#include "viewer/VideoPlayerContainer.h"
#include "viewer/VideoPlayerControlView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>

namespace {

// A button without text counts as icon-only even if it has no icon; a QToolButton with text counts
// too when its style is ToolButtonIconOnly and it has an icon.
bool showsOnlyAnIcon(const QAbstractButton* button)
{
    if (button->text().isEmpty())
        return true;
    const auto* tool = qobject_cast<const QToolButton*>(button);
    return tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull();
}

// What a screen reader says for the button.
QString accessibleNameOf(QAbstractButton* button)
{
    // Without an accessible interface, the name is empty and the button is reported as unnamed.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    return face ? face->text(QAccessible::Name) : QString();
}

QString describe(const QAbstractButton* button)
{
    // Lists the class and objectName of the button and each of its parents, e.g.
    // "QToolButton#clear < QLineEdit < …", so a failure tells where the button sits.
    QStringList parents;
    for (const QObject* o = button; o; o = o->parent())
        parents << QString::fromLatin1(o->metaObject()->className()) +
                       (o->objectName().isEmpty() ? QString()
                                                  : QStringLiteral("#") + o->objectName());
    return parents.join(QStringLiteral(" < "));
}

// The icon-only buttons of `window` that lack a tooltip or a name.
QStringList unnamedIconButtons(QWidget* window)
{
    QStringList unnamed;
    // findChildren() searches recursively and includes hidden buttons; a single button can add two
    // lines, one for a missing tooltip and one for a missing name.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!showsOnlyAnIcon(button))
            continue;
        if (button->toolTip().trimmed().isEmpty())
            unnamed << QStringLiteral("no tooltip: ") + describe(button);
        if (accessibleNameOf(button).trimmed().isEmpty())
            unnamed << QStringLiteral("no accessible name: ") + describe(button);
    }
    return unnamed;
}

} // namespace

// initTestCase() writes into m_dir a library of two sample photos and, when a clip can be written,
// a one-second video; m_clip stays empty otherwise.
class tst_UiTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void iconOnlyButtonsAreNamed_data();
    void iconOnlyButtonsAreNamed();
    void tagCountFollowsTheTag_data();
    void tagCountFollowsTheTag();
    void folderPanelNamesFoldersInChinese();
    void folderPanelsSayFolder_data();
    void folderPanelsSayFolder();

private:
    QTemporaryDir m_dir;
    QList<QUrl> m_photos;
    QUrl m_clip;
};

void tst_UiTexts::initTestCase()
{
    ensurePrivateHome();
    orv::setResourceDirectory(QStringLiteral(ORVANTA_RESOURCE_DIR));
    m_photos = writeSampleJpegs(m_dir.filePath(QStringLiteral("library")), 2);
    QCOMPARE(m_photos.size(), 2);
    // Without the clip, the video part of iconOnlyButtonsAreNamed() is skipped.
    if (MediaFixtures::hasFfmpeg()) {
        const QString clip = m_dir.filePath(QStringLiteral("library/clip.mp4"));
        QVERIFY(MediaFixtures::writeClip(clip, 1.0, QSize(160, 120)));
        m_clip = QUrl::fromLocalFile(clip);
    }
}

void tst_UiTexts::iconOnlyButtonsAreNamed_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << false;
    QTest::newRow("Chinese") << true;
}

void tst_UiTexts::iconOnlyButtonsAreNamed()
{
    QFETCH(bool, chinese);
    const Translations translations(chinese);
    const QString photo = urlPath(m_photos[0]);
    // The "beach" tag and the 3-star rating make the inspector show its stars and exactly one tag
    // bubble.
    seedStoredFile(photo, {QStringLiteral("beach")}, 3);
    auto manager = bareManager();
    QList<QUrl> listing = m_photos;
    if (!m_clip.isEmpty())
        listing.append(m_clip);
    manager->listing().setImageURLs(listing);
    // The update service is given an address on this machine.
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    auto window = std::make_unique<ContentView>(*manager, updates);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The window is shown and laid out before any button is inspected.
    QTRY_VERIFY(window->hasInitialLayout());

    // A photo in the inspector: its stars, the clear button, a tag and the plus.
    window->state().setSelection({m_photos[0]});
    auto* inspector = window->inspectorColumn()->findChild<InspectorView*>();
    QVERIFY(inspector);
    QTRY_VERIFY(inspector->ratingRow()->isVisible());
    QTRY_COMPARE(inspector->tagBubbles().size(), 1);
    // Each scan covers the whole window as it is at that moment, so the later scans add the
    // buttons that the search text and the video bring.
    QStringList unnamed = unnamedIconButtons(window.get());
    // Text in the search field shows its clear button.
    QTest::keyClicks(window->searchField(), QStringLiteral("sea"));
    unnamed << unnamedIconButtons(window.get());
    window->searchField()->clear();

    // A video in the viewer: its play button, then the player's control bar.
    if (!m_clip.isEmpty()) {
        window->state().setSelection({m_clip});
        window->state().setDetailViewActive(true);
        InlineDetailView* viewer = window->detailView();
        QVERIFY(viewer);
        QTRY_VERIFY(viewer->videoPane());
        // The first scan finds the play button; the scan after playback starts covers the player's
        // control bar.
        unnamed << unnamedIconButtons(window.get());
        viewer->videoPane()->startPlayback();
        QVERIFY(viewer->videoPane()->container());
        QVERIFY2(viewer->videoPane()->container()->playerWidget(), "the player module loads");
        unnamed << unnamedIconButtons(window.get());
    }
    // The same unnamed button found by several scans is reported once.
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));

    // The window goes before the manager it uses, and the seeded photo is removed from the shared
    // store afterwards.
    window.reset();
    manager.reset();
    EmbeddingStore::shared().deletePaths({photo});
}

void tst_UiTexts::tagCountFollowsTheTag_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << false;
    QTest::newRow("Chinese") << true;
}

void tst_UiTexts::tagCountFollowsTheTag()
{
    QFETCH(bool, chinese);
    const Translations translations(chinese);
    // The count follows the name directly, with no space, in both languages.
    QCOMPARE(SidebarModel::tagTitle(QStringLiteral("beach"), 1), QStringLiteral("beach(1)"));
    QCOMPARE(SidebarModel::tagTitle(QStringLiteral("海滩"), 12), QStringLiteral("海滩(12)"));
}

void tst_UiTexts::folderPanelNamesFoldersInChinese()
{
    const Translations translations(true);
    const QString parent = m_dir.filePath(QStringLiteral("panel"));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/trips")));
    // Qt's icon provider gives the folder's kind in the interface's language.
    QCOMPARE(QFileIconProvider().type(QFileInfo(parent + QStringLiteral("/trips"))),
             QStringLiteral("文件夹"));

    // The panel's list, in its detail view, gives each folder's kind.
    std::unique_ptr<QFileDialog> panel(SidebarView::createFolderPanel(nullptr, parent));
    // Only the detail view shows the kind column, column 2 of the file system model.
    panel->setViewMode(QFileDialog::Detail);
    auto* model = panel->findChild<QFileSystemModel*>();
    QVERIFY(model);
    panel->show();
    const QModelIndex trips = model->index(parent + QStringLiteral("/trips"), 2);
    // QTRY because the file system model fills in its rows asynchronously.
    QTRY_COMPARE(trips.data().toString(), QStringLiteral("文件夹"));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
}

void tst_UiTexts::folderPanelsSayFolder_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<bool>("exportPanel"); // else the panel that adds library folders
    QTest::newRow("English, add folder") << false << false;
    QTest::newRow("English, export") << false << true;
    QTest::newRow("Chinese, add folder") << true << false;
    QTest::newRow("Chinese, export") << true << true;
}

void tst_UiTexts::folderPanelsSayFolder()
{
    // The interface says "folder" (文件夹) throughout, Qt's own panel texts included.
    QFETCH(bool, chinese);
    QFETCH(bool, exportPanel);
    const Translations translations(chinese);
    const QString parent = m_dir.filePath(QStringLiteral("panel"));
    QVERIFY(QDir().mkpath(parent + QStringLiteral("/trips")));
    QWidget window;
    std::unique_ptr<QFileDialog> addPanel;
    QFileDialog* panel = nullptr;
    // The export panel is a child of a shown window and is found once visible; the panel that adds
    // folders has no parent and is owned by addPanel.
    if (exportPanel) {
        window.show();
        auto* flow = new ExportFlow(&window);
        flow->start({});
        panel = waitForVisibleChild<QFileDialog>(&window);
    } else {
        addPanel.reset(SidebarView::createFolderPanel(nullptr, parent));
        panel = addPanel.get();
        panel->show();
    }
    QVERIFY(panel);
    QVERIFY(QTest::qWaitForWindowExposed(panel));

    // Collects every visible text of the panel: its title, labels, combo items, and the text and
    // tooltip of each button.
    QStringList shown{panel->windowTitle()};
    for (const QLabel* label : panel->findChildren<QLabel*>())
        shown << label->text();
    for (const QComboBox* box : panel->findChildren<QComboBox*>())
        for (int i = 0; i < box->count(); ++i)
            shown << box->itemText(i);
    for (const QAbstractButton* button : panel->findChildren<QAbstractButton*>())
        shown << button->text() << button->toolTip();
    QStringList wrong;
    // Any text containing "目录" or "directory" in any case counts as wrong.
    for (const QString& text : std::as_const(shown))
        if (text.contains(QStringLiteral("目录")) ||
            text.contains(QStringLiteral("directory"), Qt::CaseInsensitive))
            wrong << text;
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(" | "))));
    // The file name field's label has to read "folder" as well.
    QCOMPARE(panel->labelText(QFileDialog::FileName),
             chinese ? QStringLiteral("文件夹：") : QStringLiteral("Folder:"));
    // Closes the panel without a choice.
    panel->reject();
}

QTEST_MAIN(tst_UiTexts)
#include "tst_uitexts.moc"
