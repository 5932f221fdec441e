// The viewer's context menu and its edit actions on real files: what the menu offers,
// restoring from and deleting the crop backup, deleting the shown item, and a crop made in
// the crop sheet through a real viewer.
#include "DiskFaults.h"
#include "common/AlertRecorder.h"
#include "common/AsNobody.h"
#include "common/EditFixtures.h"
#include "common/JpegFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "common/MediaFixtures.h"
#include "library/ImageTransformer.h"
#include "platform/FileManager.h"
#include "viewer/EditAvailability.h"
#include "viewer/ExportFlow.h"
#include "viewer/ImageCropView.h"
#include "viewer/InlineDetailView.h"
#include "viewer/ViewerContextMenu.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The menu as text: one line per entry, "-" for a divider, "(off)" after a disabled entry,
// submenus indented below their title.
QStringList describeMenu(const QMenu* menu, const QString& indent = {})
{
    // Each entry gives one line; a submenu's entries follow its title, and each level of nesting
    // adds two spaces. For example, the Rotate submenu gives "Rotate", "  Rotate Left", and so on,
    // and its divider gives "  -". The tests compare these lists whole, so order and indentation
    // matter.
    QStringList lines;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            lines << indent + "-";
            continue;
        }
        // The text is taken exactly as the action holds it. An entry that is disabled gets "
        // (off)", for example "  Crop Image (off)".
        lines << indent + action->text() + (action->isEnabled() ? "" : " (off)");
        if (action->menu())
            lines << describeMenu(action->menu(), indent + "  ");
    }
    return lines;
}

// Searches depth first and returns the first action whose text matches exactly. A title is tested
// before the entries of its submenu, so "Crop" finds the title and "Crop Image" finds the entry.
// Returns nullptr when nothing matches.
QAction* findAction(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* inner = findAction(action->menu(), text))
                return inner;
    }
    return nullptr;
}

// Fills the picture with blue and draws a yellow line on every tenth row, starting at row 0, so
// the file has content that a rotation or crop visibly changes. The path is returned so that a
// caller can write and name the file in one expression.
QString writeJpeg(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    for (int y = 0; y < size.height(); y += 10)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(250, 240, 20));
    image.save(path, "JPEG", 95);
    return path;
}

// Noise compresses badly, so the full decode of a large one takes a while.
QString writeNoisePng(const QString& path, QSize size)
{
    // The fixed seed gives the same noise on every run. Each pixel gets full alpha and 24 random
    // colour bits. Format_RGB32 stores 32 bits per pixel, which is why each scan line can be
    // written as quint32 values.
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    image.save(path, "PNG", 0);
    return path;
}

// QImageReader reads the size from the file's header. When the file cannot be read it returns an
// invalid QSize, and that size then fails the comparisons that use it.
QSize pixelSize(const QString& path)
{
    return QImageReader(path).size();
}

// The local path where MediaEdits keeps the backup for this photo. Tests create, remove or check
// the file there to control and observe what the menu offers.
QString backupPath(const QString& photo)
{
    return MediaEdits::backupURL(QUrl::fromLocalFile(photo)).toLocalFile();
}

// Answers the next message box by the button with `text`, recording what it showed.
struct BoxAnswer {
    QString text, informativeText;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};
// The caller must arm this before the call that opens the box. That call blocks in the box's own
// event loop, and this timer fires inside that loop. Each poll looks at the visible top-level
// message boxes. The first one found is recorded in full before any button is clicked. If no
// button's text matches, nothing is clicked and the box stays open. `seen` must outlive the
// polling.
void answerNextBox(const QString& buttonText, BoxAnswer* seen)
{
    QTimer::singleShot(10, [buttonText, seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            *seen = {box->text(), box->informativeText(), {}, box->icon()};
            for (QAbstractButton* button : box->buttons())
                seen->buttons << button->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == buttonText)
                    button->click();
            return;
        }
        // No visible box yet, so poll again 10 ms later. This repeats until a box shows.
        answerNextBox(buttonText, seen);
    });
}

} // namespace

// QTest::addColumn needs a registered metatype, so this lets failedEditIsOnlyPrinted use
// DiskFaults::Call as a data column.
Q_DECLARE_METATYPE(DiskFaults::Call)

class tst_ViewerContextMenu : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these private slots in order. init and cleanup wrap each data row, and each
    // _data slot supplies the rows for the slot of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void menuEntries_data();
    void menuEntries();
    void editsFollowWhatThePhotoHolds_data();
    void editsFollowWhatThePhotoHolds();
    void editThatIsNotSavedShowsAnAlert_data();
    void editThatIsNotSavedShowsAnAlert();
    void damagedPhotoIsRefusedWithItsCause();
    void refusalAlertFollowsItsCause_data();
    void refusalAlertFollowsItsCause();
    void failedEditIsOnlyPrinted_data();
    void failedEditIsOnlyPrinted();
    void showInFileManagerWithoutOneSaysSo_data();
    void showInFileManagerWithoutOneSaysSo();
    void editsWhereTheUserMayNotWrite_data();
    void editsWhereTheUserMayNotWrite();
    void anotherUsersPhotoInAStickyFolder();
    void anotherUsersPhotoAnEditWouldTakeOver();
    void restoreWithTheBackupGoneShowsAnAlert();
    void restorePutsTheOriginalBackAndReloads();
    void restoreWhoseBackupStaysSaysSo();
    void deleteBackupAsksFirst_data();
    void deleteBackupAsksFirst();
    void deleteShowsTheNextItem_data();
    void deleteShowsTheNextItem();
    void cropSheetNeedsALoadedPhoto();
    void cropImageWaitsForThePhoto();
    void cropThroughTheViewer();
    void cropFollowsTheSelectedPhoto();

private:
    // A Viewer made of lambdas over the m_ fields below. Tests steer the menu by setting those
    // fields and read its effects back from them.
    ViewerContextMenu::Viewer fakeViewer();
    // Builds a menu on the test's manager, export flow and window, with a null last argument. The
    // two tests that use a real view pass the view there instead.
    std::unique_ptr<ViewerContextMenu> makeMenu(ViewerContextMenu::Viewer viewer);

    // A new temporary folder for each row, removed in cleanup.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created fresh for each row by bareManager().
    std::unique_ptr<OrvManage> m_manager;
    // Parent for the export flow and the menus' alerts. cropThroughTheViewer and
    // cropFollowsTheSelectedPhoto also show a view inside it.
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ExportFlow> m_exportFlow;

    // The fake viewer's state.
    std::optional<QUrl> m_selected;
    // The items the fake viewer steps through when the shown one is deleted. An empty list leaves
    // nothing to step to.
    QList<QUrl> m_list;
    // Set when the menu asks the viewer to close, for example after deleting the only item.
    bool m_closed = false;
    // Counts reload requests. Restore tests expect 1 after a successful restore and 0 when the
    // restore is refused.
    int m_reloads = 0;
    // The picture the fake viewer hands out. When it is empty, the photo counts as still loading,
    // so "Crop Image" is off and no crop sheet opens.
    std::optional<QImage> m_image;
};

// Runs once, before the first test slot.
void tst_ViewerContextMenu::initTestCase()
{
    ensurePrivateHome();
}

// Resets everything the previous row may have set, so each row starts with no selection, an empty
// list, no picture and no reloads.
void tst_ViewerContextMenu::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_manager = bareManager();
    m_window = std::make_unique<QWidget>();
    m_window->resize(900, 800);
    // Given the window, so the window must outlive it; cleanup destroys the export flow first.
    m_exportFlow = std::make_unique<ExportFlow>(m_window.get());
    m_selected.reset();
    m_list.clear();
    m_closed = false;
    m_reloads = 0;
    m_image.reset();
}

// settle() is called before anything is destroyed. Teardown then runs in the reverse order of
// init, and the temporary folder goes last.
void tst_ViewerContextMenu::cleanup()
{
    settle();
    m_exportFlow.reset();
    m_window.reset();
    m_manager.reset();
    m_dir.reset();
}

// Braced initialisation is positional. The six lambdas are, in order: the current selection,
// moving the selection, the list, closing, the picture and reloading. They must stay in the order
// of Viewer's members.
ViewerContextMenu::Viewer tst_ViewerContextMenu::fakeViewer()
{
    return {[this] { return m_selected; }, [this](const QUrl& url) { m_selected = url; },
            [this] { return m_list; },     [this] { m_closed = true; },
            [this] { return m_image; },    [this] { ++m_reloads; }};
}

// The returned menu does not own the manager, export flow or window, so it must not outlive the
// fixture.
std::unique_ptr<ViewerContextMenu> tst_ViewerContextMenu::makeMenu(ViewerContextMenu::Viewer viewer)
{
    return std::make_unique<ViewerContextMenu>(*m_manager, std::move(viewer), *m_exportFlow,
                                               m_window.get(), nullptr);
}

// Each row names the selected file, whether a backup exists, whether the viewer has the picture,
// and the exact menu text that describeMenu should give.
void tst_ViewerContextMenu::menuEntries_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("withBackup");
    QTest::addColumn<bool>("loaded"); // the viewer has the photo's picture
    QTest::addColumn<QStringList>("expected");

    // Every row shares head and tail. rotate is the Rotate title, its four entries with their
    // divider, and the divider after the submenu.
    const QStringList head{"Open in Finder", "Open in Photoshop", "-"};
    const QStringList tail{"Export", "-", "Delete"};
    const QStringList rotate{"Rotate", "  Rotate Left",     "  Rotate Right",
                             "  -",    "  Flip Horizontal", "  Flip Vertical",
                             "-"};
    // A loaded photo with no backup gets a Crop submenu holding only "Crop Image", enabled.
    QTest::newRow("photo without a backup")
        << "a.jpg" << false << true
        << head + rotate + QStringList{"Crop", "  Crop Image", "-"} + tail;
    // Only the missing picture differs from the row above: rotating stays on, and only "Crop
    // Image" turns off.
    QTest::newRow("photo still loading")
        << "a.jpg" << false << false
        << head + rotate + QStringList{"Crop", "  Crop Image (off)", "-"} + tail;
    // With a backup, a divider, "Restore Original" and "Delete Backup" join the Crop submenu.
    QTest::newRow("photo with a backup")
        << "a.jpg" << true << true
        << head + rotate +
               QStringList{"Crop", "  Crop Image", "  -", "  Restore Original", "  Delete Backup",
                           "-"} +
               tail;
    // clip.mp4 receives JPEG bytes like every name except .gif, yet every edit and backup entry is
    // off even with a backup present. So this row checks the choice made by the .mp4 name.
    QStringList videoRotate = rotate;
    videoRotate[0] = "Rotate (off)";
    QTest::newRow("video") << "clip.mp4" << true << false
                           << head + videoRotate + QStringList{"Crop (off)",
                                                               "  Crop Image (off)",
                                                               "  -",
                                                               "  Restore Original (off)",
                                                               "  Delete Backup (off)",
                                                               "-"} +
                                  tail;
    QStringList offRotate = rotate;
    offRotate[0] = "Rotate (off)";
    // Rotate and "Crop Image" are off for the GIF, but the Crop title stays on so that the backup
    // entries inside it remain usable.
    QTest::newRow("gif: a backup can still be restored")
        << "moving.gif" << true << true
        << head + offRotate +
               QStringList{
                   "Crop", "  Crop Image (off)", "  -", "  Restore Original", "  Delete Backup",
                   "-"} +
               tail;
    // A .heic name holding a JPEG is offered the same edits as a plain JPEG.
    QTest::newRow("heic") << "phone.heic" << false << true
                          << head + rotate + QStringList{"Crop", "  Crop Image", "-"} + tail;
    // With no selection, the whole edit section and its dividers are gone, leaving head and tail
    // only.
    QTest::newRow("nothing selected") << QString() << false << false << head + tail;
}

void tst_ViewerContextMenu::menuEntries()
{
    QFETCH(QString, file);
    QFETCH(bool, withBackup);
    QFETCH(bool, loaded);
    QFETCH(QStringList, expected);
    // An empty file name leaves m_selected unset, which gives the "nothing selected" row.
    if (!file.isEmpty()) {
        const QString path = m_dir->filePath(file);
        // A .gif holds a GIF, which cannot be written back; every other name holds a JPEG.
        if (file.endsWith(".gif"))
            QVERIFY(EditFixtures::writeBytes(path, QByteArray("GIF89a\x08\x00\x08\x00", 10)));
        else
            writeJpeg(path, QSize(40, 30));
        // The backup must exist before buildMenu, because the menu decides at build time whether
        // to list the backup entries. deleteBackupAsksFirst shows this.
        if (withBackup)
            QVERIFY(QFile::copy(path, backupPath(path)));
        m_selected = QUrl::fromLocalFile(path);
        // The 40×30 grey picture matches the file's size and only marks the photo as loaded.
        if (loaded) {
            m_image = QImage(QSize(40, 30), QImage::Format_RGB32);
            m_image->fill(Qt::gray);
        }
    }
    auto menu = makeMenu(fakeViewer());
    // The caller owns the QMenu that buildMenu returns, hence the unique_ptr.
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    QCOMPARE(describeMenu(built.get()), expected);
}

// holds says what the file really contains, whatever its name. reason is the expected tooltip, and
// an empty reason means the edits stay enabled.
void tst_ViewerContextMenu::editsFollowWhatThePhotoHolds_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("holds"); // "jpeg", "movie" or "12-bit jpeg"
    QTest::addColumn<QString>("reason");
    QTest::newRow("jpeg named .gif") << "en"
                                     << "photo.gif"
                                     << "jpeg" << QString();
    QTest::newRow("jpeg named .heic") << "en"
                                      << "photo.heic"
                                      << "jpeg" << QString();
    QTest::newRow("movie named .jpg")
        << "en"
        << "clip.jpg"
        << "movie"
        << "This file's content is not a picture, so Orvanta cannot rotate, flip or crop it.";
    QTest::newRow("zh: movie named .jpg")
        << "zh_CN"
        << "clip.jpg"
        << "movie"
        << "此文件的内容不是图片，因此 Orvanta 无法旋转、翻转或裁切它。";
    QTest::newRow("12-bit jpeg")
        << "en"
        << "deep.jpg"
        << "12-bit jpeg"
        << "Orvanta cannot decode 12-bit JPEG pictures, so it cannot rotate, flip or crop them.";
    QTest::newRow("zh: 12-bit jpeg")
        << "zh_CN"
        << "deep.jpg"
        << "12-bit jpeg"
        << "Orvanta 无法解码 12 位 JPEG 图片，因此不能旋转、翻转或裁切它们。";
}

void tst_ViewerContextMenu::editsFollowWhatThePhotoHolds()
{
    // The menu offers the edits by what the photo's file holds, as the edit itself goes: a
    // JPEG under another picture's name is turned and stays a JPEG; a movie under a photo's
    // name is a photo that cannot be read, and the menu says so, as it does for a JPEG coded
    // in a way the decoder cannot read.
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(QString, holds);
    QFETCH(QString, reason);
    // If the .qm file is missing, the row fails here rather than comparing untranslated text.
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            language + QStringLiteral(".qm")));
    // The scope guard removes the translator on every exit, including QVERIFY failures and the
    // early return below, so later rows start in English.
    QCoreApplication::installTranslator(&translator);
    const auto cleanup = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    const QString path = m_dir->filePath(name);
    // The clip is written under its own .mp4 name and then renamed. That way the file's name says
    // photo while its content is a movie.
    if (holds == "movie") {
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("ffmpeg is not installed");
        const QString clip = m_dir->filePath("clip.mp4");
        QVERIFY(MediaFixtures::writeClip(clip, 0.4, QSize(64, 48), 10));
        QVERIFY(QFile::rename(clip, path));
    } else {
        writeJpeg(path, QSize(48, 32));
    }
    // JpegFixtures::withFrame rewrites the saved JPEG into the row's 12-bit case. The name and
    // size stay the same.
    if (holds == "12-bit jpeg")
        QVERIFY(EditFixtures::writeBytes(
            path, JpegFixtures::withFrame(EditFixtures::readAll(path), 0xC1, 12)));
    // Kept so that the edit's write can be seen as a change in the file's bytes.
    const QByteArray before = EditFixtures::readAll(path);
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // The menu's entries keep their English keys; only the reason is translated here.
    QAction* rotate = nullptr;
    // The Rotate title is found by its submenu's five actions: two rotations, a divider and two
    // flips. The Crop submenu here has a single entry, so it never matches.
    for (QAction* action : built->actions())
        if (action->menu() && action->menu()->actions().size() == 5)
            rotate = action;
    QVERIFY(rotate);
    // The entry is enabled exactly when the row expects no reason.
    QCOMPARE(rotate->isEnabled(), reason.isEmpty());
    // An action without a tooltip of its own answers with its text.
    QCOMPARE(rotate->toolTip(), reason.isEmpty() ? rotate->text() : reason);
    // A refused row ends after the checks on the menu. Only the editable rows go on to run an
    // edit.
    if (!reason.isEmpty())
        return;

    AlertRecorder alerts;
    // Index 1 of the Rotate submenu is "Rotate Right". The edit completes after trigger returns,
    // so the test waits for the bytes to change.
    rotate->menu()->actions().at(1)->trigger(); // Rotate Right
    QTRY_VERIFY(EditFixtures::readAll(path) != before);
    settle();
    QVERIFY(alerts.alerts().isEmpty());
    // Even under a .gif or .heic name the file is still a JPEG. Turning 48×32 a quarter turn gives
    // 32×48.
    QCOMPARE(EditFixtures::magicFormat(path), QString("jpeg"));
    QCOMPARE(pixelSize(path), QSize(32, 48));
}

// animated picks how the PNG is written, item is the entry to trigger, and alerted says whether a
// refusal alert is expected.
void tst_ViewerContextMenu::editThatIsNotSavedShowsAnAlert_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("animated");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("alerted");
    // A single-picture PNG is rotated or flipped in place and raises no alert.
    QTest::newRow("rotated photo") << "a.png" << false << "Rotate Right" << false;
    QTest::newRow("flipped photo") << "a.png" << false << "Flip Vertical" << false;
    // Its name offers the edit; only its content shows that it would not survive one.
    QTest::newRow("animated png rotated") << "moving.png" << true << "Rotate Left" << true;
    QTest::newRow("animated png flipped") << "moving.png" << true << "Flip Horizontal" << true;
}

void tst_ViewerContextMenu::editThatIsNotSavedShowsAnAlert()
{
    QFETCH(QString, name);
    QFETCH(bool, animated);
    QFETCH(QString, item);
    QFETCH(bool, alerted);
    const QString path = m_dir->filePath(name);
    const QImage picture = EditFixtures::quadrantImage(QSize(40, 30));
    // The same quadrant picture is written either as an animated PNG or as a plain one, so the
    // rows differ only in animation.
    QVERIFY(animated ? EditFixtures::writeAnimatedPng(path, picture)
                     : EditFixtures::writeImage(path, picture, "png"));
    const QByteArray before = EditFixtures::readAll(path);
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    QAction* action = findAction(built.get(), item);
    // Checks that the menu really offers the entry, so a refusal comes from the edit itself and
    // not from the menu.
    QVERIFY(action && action->isEnabled());

    AlertRecorder alerts;
    action->trigger();
    if (alerted) {
        // A QVERIFY inside a helper returns only from the helper. The explicit check stops the
        // test before the byte comparison.
        verifyRefusedEditAlert(alerts, QStringLiteral("The file holds an animation or several "
                                                      "pictures, and only one of them would be "
                                                      "written back."));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(EditFixtures::readAll(path), before);
    } else {
        // After the write, settle and a further 100 ms give any late alert time to arrive before
        // the test asserts there was none.
        QTRY_VERIFY(EditFixtures::readAll(path) != before);
        settle();
        QTest::qWait(100);
        QVERIFY(alerts.alerts().isEmpty());
    }
}

void tst_ViewerContextMenu::damagedPhotoIsRefusedWithItsCause()
{
    const QString path = m_dir->filePath("cut.jpg");
    // A complete 120×90 JPEG is written under another name and cut short with
    // EditFixtures::cutShort. cut.jpg receives the truncated bytes.
    const QString whole = writeJpeg(m_dir->filePath("whole.jpg"), QSize(120, 90));
    const QByteArray damaged = EditFixtures::cutShort(EditFixtures::readAll(whole));
    QVERIFY(EditFixtures::writeBytes(path, damaged));
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));

    AlertRecorder alerts;
    // The photo is not loaded, yet the flip is offered. The damage is found only when the edit
    // reads the file.
    findAction(built.get(), "Flip Horizontal")->trigger();
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert& alert = alerts.alerts().first();
    // The title names the cause. The message puts "unchanged" first, then a blank line, then the
    // cause.
    QCOMPARE(alert.text, QStringLiteral("This Photo Is Damaged"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("The photo is unchanged.\n\nThe photo is damaged: its picture data "
                            "is cut short or corrupt."));
    // The refused edit leaves the damaged bytes exactly as written.
    QCOMPARE(EditFixtures::readAll(path), damaged);
}

// The kind travels as an int and is cast back to FailureCause::Kind in the test.
void tst_ViewerContextMenu::refusalAlertFollowsItsCause_data()
{
    using Kind = FailureCause::Kind;
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    const QString unchangedEn = QStringLiteral("The photo is unchanged.\n\n");
    const QString unchangedZh = QStringLiteral("照片未改动。\n\n");
    // Kind::none gives a single paragraph about the format that ends with "The photo is
    // unchanged.". Every other kind starts with that sentence, followed by a blank line and the
    // cause.
    QTest::newRow("en: format") << "en" << int(Kind::none) << "Cannot Edit This Photo"
                                << "This photo cannot be edited in place: its format or content "
                                   "would not survive a rewrite. The photo is unchanged.";
    QTest::newRow("en: write-protected photo")
        << "en" << int(Kind::writeProtected) << "This Photo Is Write-Protected"
        << unchangedEn + "The photo is write-protected: you may view it, but not change it.";
    QTest::newRow("en: write-protected folder")
        << "en" << int(Kind::folderNotWritable) << "This Photo's Folder Is Write-Protected"
        << unchangedEn + "The folder is write-protected: you may not save or replace files in it.";
    QTest::newRow("en: damaged") << "en" << int(Kind::damaged) << "This Photo Is Damaged"
                                 << unchangedEn + "The photo is damaged: its picture data is cut "
                                                  "short or corrupt.";
    QTest::newRow("zh: format") << "zh_CN" << int(Kind::none) << "无法编辑此照片"
                                << "此照片无法原地编辑：重写会丢失它的格式或内容。照片未改动。";
    QTest::newRow("zh: write-protected photo")
        << "zh_CN" << int(Kind::writeProtected) << "此照片受写保护"
        << unchangedZh + "照片受写保护：您可以查看，但不能修改。";
    QTest::newRow("zh: write-protected folder")
        << "zh_CN" << int(Kind::folderNotWritable) << "此照片所在的文件夹受写保护"
        << unchangedZh + "文件夹受写保护：您不能在其中保存或替换文件。";
    QTest::newRow("zh: damaged") << "zh_CN" << int(Kind::damaged) << "此照片已损坏"
                                 << unchangedZh + "照片已损坏：其图像数据不完整或已损坏。";
}

void tst_ViewerContextMenu::refusalAlertFollowsItsCause()
{
    QFETCH(QString, language);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            language + QStringLiteral(".qm")));
    QCoreApplication::installTranslator(&translator);
    const auto cleanup = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

    // Builds a refused result with the given kind and the detail "detail". The expected messages
    // never contain that detail, so for these kinds the alert does not show it.
    const PhotoEditor::EditResult refused{PhotoEditor::Outcome::refused,
                                          {FailureCause::Kind(kind), QStringLiteral("detail")}};
    AlertRecorder alerts;
    // The context object outlives the wait below. The alert is awaited with QTRY even though the
    // future is already finished.
    QObject context;
    EditAvailability::alertWhenRefused(QtFuture::makeReadyFuture(refused), &context,
                                       m_window.get());
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().text, title);
    QCOMPARE(alerts.alerts().first().informativeText, message);
}

// error is the errno injected at call. A 0 instead runs a hook that overwrites the photo at that
// call. alert is the expected message, and an empty one means no alert.
void tst_ViewerContextMenu::failedEditIsOnlyPrinted_data()
{
    QTest::addColumn<DiskFaults::Call>("call");
    QTest::addColumn<int>("error"); // 0: another program writes the photo at that call
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("alert"); // the alert's message, or empty for none
    // The first three rows must only be logged, with no alert.
    QTest::newRow("disk full") << DiskFaults::Call::write << ENOSPC << "Rotate Right" << QString();
    QTest::newRow("I/O error") << DiskFaults::Call::write << EIO << "Flip Vertical" << QString();
    // The edited file is in place, but the disk did not confirm it.
    QTest::newRow("not confirmed") << DiskFaults::Call::fsync << EIO << "Rotate Left" << QString();
    // Not a failure: the edit gave way to protect another program's version of the photo,
    // and the user learns why nothing happened.
    QTest::newRow("another program's change kept")
        << DiskFaults::Call::fdatasync << 0 << "Rotate Right"
        << "The edit could not be saved. The photo is unchanged.\n\nAnother program changed the "
           "photo while it was being edited; its version is kept.";
}

// An edit that fails is told on the console alone.
void tst_ViewerContextMenu::failedEditIsOnlyPrinted()
{
    QFETCH(DiskFaults::Call, call);
    QFETCH(int, error);
    QFETCH(QString, item);
    QFETCH(QString, alert);
    // If the fault layer is not in effect, the injected failures could not happen, so the test
    // fails here instead of passing without testing anything.
    QVERIFY(DiskFaults::inEffect());
    const QString path = m_dir->filePath("a.png");
    QVERIFY(EditFixtures::writeImage(path, EditFixtures::quadrantImage(QSize(40, 30)), "png"));
    // A 30×40 picture, whose bytes differ from the 40×30 photo's, used as the other program's
    // version of the photo.
    const QString other = m_dir->filePath("theirs.png");
    QVERIFY(EditFixtures::writeImage(other, EditFixtures::quadrantImage(QSize(30, 40)), "png"));
    const QByteArray theirs = EditFixtures::readAll(other);
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    QAction* action = findAction(built.get(), item);
    QVERIFY(action && action->isEnabled());

    AlertRecorder alerts;
    LogCapture log;
    {
        // The fault scope and the hook live only in this block, so they are gone before settle and
        // before the checks that follow.
        std::optional<DiskFaults::Scope> fault;
        std::optional<DiskFaults::Hook> otherProgram;
        // With a nonzero error, DiskFaults::Scope is given the folder, the call and the error.
        // Otherwise DiskFaults::Hook writes the other program's bytes over the photo at that call.
        if (error != 0)
            fault.emplace(m_dir->path(), call, error);
        else
            otherProgram.emplace(m_dir->path(), call,
                                 [&] { EditFixtures::writeBytes(path, theirs); });
        action->trigger();
        // Waits for either of the two console prefixes that the edit prints. On timeout, the
        // captured log is shown as the failure message.
        QTRY_VERIFY2(log.containsPrefix("❌ 图片变换保存失败: ") ||
                         log.containsPrefix("❌ 图片已被其他程序修改，未保存变换: "),
                     qPrintable(log.lines().join('\n')));
    }
    settle();
    QTest::qWait(100);
    // value(0) yields an empty alert when the list is empty, so the failure message is safe to
    // build either way.
    if (alert.isEmpty()) {
        QVERIFY2(alerts.alerts().isEmpty(), qPrintable(alerts.alerts().value(0).text));
        return;
    }
    // Only the row where the hook writes the file expects an alert, "Edit Not Saved", and the
    // photo keeps the other program's bytes.
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().text, QStringLiteral("Edit Not Saved"));
    QCOMPARE(alerts.alerts().first().informativeText, alert);
    QCOMPARE(EditFixtures::readAll(path), theirs);
}

// %1 in the message is filled with the photo's path in the test.
void tst_ViewerContextMenu::showInFileManagerWithoutOneSaysSo_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::newRow("en") << "en"
                        << "Cannot Show in File Manager"
                        << "No file manager answered, and no program is set up to open folders. "
                           "It is here:\n%1";
    QTest::newRow("zh_CN") << "zh_CN"
                           << "无法在文件管理器中显示"
                           << "没有文件管理器响应，也没有设置用于打开文件夹的程序。它的位置：\n%1";
}

void tst_ViewerContextMenu::showInFileManagerWithoutOneSaysSo()
{
    // No session bus, and no program on the path that opens folders.
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, message);
    // The old values are saved so that the scope guard can put them back.
    const QByteArray path = qgetenv("PATH");
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // PATH now names a folder that was never created, so no program can be found on it.
    qputenv("PATH", QFile::encodeName(m_dir->filePath("no-programs")));
    // The session bus address points to a socket path that does not exist.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanta-test-bus");
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            language + QStringLiteral(".qm")));
    QCoreApplication::installTranslator(&translator);
    // Restores PATH, the bus address and the translator on every exit, so later tests run in the
    // normal environment.
    const auto restore = qScopeGuard([&] {
        QCoreApplication::removeTranslator(&translator);
        qputenv("PATH", path);
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    });

    const QString photo = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    m_selected = QUrl::fromLocalFile(photo);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // The reveal entry is the menu's first action.
    QAction* reveal = built->actions().first();
    QCOMPARE(reveal->text(), language == "en" ? QStringLiteral("Show in File Manager")
                                              : QStringLiteral("在文件管理器中显示"));
    AlertRecorder alerts;
    reveal->trigger();
    // The alert can only come after the reveal attempt gives up, so the wait allows
    // orv::revealTimeoutMs plus 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts().size(), 1, orv::revealTimeoutMs + 2000);
    QCOMPARE(alerts.alerts().first().text, title);
    QCOMPARE(alerts.alerts().first().informativeText, message.arg(photo));
}

// When false, only the photo is made read-only and the folder stays writable.
void tst_ViewerContextMenu::editsWhereTheUserMayNotWrite_data()
{
    QTest::addColumn<bool>("protectFolder"); // else the photo alone is made read-only
    QTest::newRow("write-protected photo") << false;
    QTest::newRow("folder not writable") << true;
}

void tst_ViewerContextMenu::editsWhereTheUserMayNotWrite()
{
    // The menu offers no edit the user's rights would refuse, and says why; an edit chosen
    // from a menu built before the rights changed is refused, and its alert says why.
    ORV_RUN_AS_NOBODY();
    QFETCH(bool, protectFolder);
    const QString folder = m_dir->filePath("photos");
    QVERIFY(QDir().mkpath(folder));
    // The photo sits in its own subfolder, so the folder's mode can change without touching the
    // temporary folder itself.
    const QString path = writeJpeg(folder + "/a.jpg", QSize(40, 30));
    QVERIFY(QFile::copy(path, backupPath(path)));
    m_selected = QUrl::fromLocalFile(path);
    m_image = QImage(QSize(40, 30), QImage::Format_RGB32);
    m_image->fill(Qt::gray);
    auto menu = makeMenu(fakeViewer());
    // Built while writing is still allowed. Its "Rotate Right" is triggered later to show that the
    // edit checks the rights again when it runs.
    std::unique_ptr<QMenu> before(menu->buildMenu(nullptr));

    AsNobody::ModeGuard modes;
    // modes.set returns false when the mode cannot be applied, and the QVERIFY catches that.
    QVERIFY(protectFolder ? modes.set(folder, AsNobody::closedFolder)
                          : modes.set(path, AsNobody::readOnly));
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // The Rotate title is off while its entries still read as enabled. Crop stays on, but "Crop
    // Image" and "Restore Original" are off. "Delete Backup" stays on only when the folder is
    // writable, because removing a file needs write access to its folder.
    const QStringList expected{"Open in Finder",
                               "Open in Photoshop",
                               "-",
                               "Rotate (off)",
                               "  Rotate Left",
                               "  Rotate Right",
                               "  -",
                               "  Flip Horizontal",
                               "  Flip Vertical",
                               "-",
                               "Crop",
                               "  Crop Image (off)",
                               "  -",
                               "  Restore Original (off)",
                               protectFolder ? "  Delete Backup (off)" : "  Delete Backup",
                               "-",
                               "Export",
                               "-",
                               "Delete"};
    QCOMPARE(describeMenu(built.get()), expected);
    const QString reason = EditFixtures::writeRefusalReason(protectFolder);
    // Each of the three entries that are turned off carries the same reason as its tooltip.
    for (const char* item : {"Rotate", "Crop Image", "Restore Original"})
        QCOMPARE(findAction(built.get(), item)->toolTip(), reason);
    // The picture is loaded, yet the sheet will not open while cropping is off.
    menu->setShowingCropView(true);
    QVERIFY(!menu->showingCropView());

    const QByteArray bytes = EditFixtures::readAll(path);
    const QString cause =
        protectFolder
            ? QStringLiteral(
                  "The folder is write-protected: you may not save or replace files in it.")
            : QStringLiteral("The photo is write-protected: you may view it, but not change it.");
    AlertRecorder alerts;
    // The stale menu still has the edit enabled, so the refusal and its cause come from the edit
    // itself.
    findAction(before.get(), "Rotate Right")->trigger();
    QTRY_COMPARE(alerts.alerts().size(), 1);
    // The alert says what the edit met, not what the menu saw when it opened.
    QCOMPARE(alerts.alerts().at(0).text,
             protectFolder ? QStringLiteral("This Photo's Folder Is Write-Protected")
                           : QStringLiteral("This Photo Is Write-Protected"));
    QCOMPARE(alerts.alerts().at(0).informativeText,
             QStringLiteral("The photo is unchanged.\n\n") + cause);
    // The backup is there: the cause follows the message.
    menu->restoreOriginal(*m_selected);
    QTRY_COMPARE(alerts.alerts().size(), 2);
    QCOMPARE(alerts.alerts().at(1).text, QStringLiteral("恢复失败"));
    QCOMPARE(alerts.alerts().at(1).informativeText,
             QStringLiteral("无法从备份恢复原图，请检查备份文件是否存在。\n\n") + cause);
    // Nothing changed: the same bytes, the backup still present, and no reload.
    QCOMPARE(EditFixtures::readAll(path), bytes);
    QVERIFY(QFile::exists(backupPath(path)));
    QCOMPARE(m_reloads, 0);
}

void tst_ViewerContextMenu::anotherUsersPhotoInAStickyFolder()
{
    // In a sticky folder (like /tmp) only the owner of a file, or of the folder, may replace
    // it, however writable it is: the menu offers no edit of another user's photo there and
    // says why, and a restore asked for all the same says why. Root makes the folder and the
    // photo; nobody opens the menu.
    if (::geteuid() == 0) {
        const AsNobody::StickyFolder sticky;
        QVERIFY(sticky.isValid());
        const QString path = writeJpeg(sticky.path() + "/a.jpg", QSize(40, 30));
        QVERIFY(QFile::copy(path, backupPath(path)));
        QVERIFY(AsNobody::StickyFolder::openToAll({path, backupPath(path)}));
        ORV_RUN_AS_NOBODY();
    }
    // Afterwards the folder is found through AsNobody::stickyFolder(), and an empty answer skips
    // the test.
    const QString folder = AsNobody::stickyFolder();
    if (folder.isEmpty())
        QSKIP("only root can make another user's photo for this test");
    const QString path = folder + "/a.jpg";
    m_selected = QUrl::fromLocalFile(path);
    m_image = QImage(QSize(40, 30), QImage::Format_RGB32);
    m_image->fill(Qt::gray);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // All three entries are off, with the same ownership reason as their tooltip.
    for (const char* item : {"Rotate", "Crop Image", "Restore Original"}) {
        QAction* action = findAction(built.get(), item);
        QVERIFY(action);
        QVERIFY2(!action->isEnabled(), item);
        QCOMPARE(action->toolTip(),
                 QStringLiteral("This photo belongs to another user, and its folder lets only a "
                                "file's owner replace it, so Orvanta cannot rotate, flip or crop "
                                "it."));
    }

    const QByteArray bytes = EditFixtures::readAll(path);
    AlertRecorder alerts;
    // The restore's cause ends at "replace it.", unlike the tooltip, which goes on to what Orvanta
    // cannot do.
    menu->restoreOriginal(*m_selected);
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().at(0).text, QStringLiteral("恢复失败"));
    QCOMPARE(alerts.alerts().at(0).informativeText,
             QStringLiteral("无法从备份恢复原图，请检查备份文件是否存在。\n\nThe photo belongs "
                            "to another user, and its folder lets only a file's owner replace "
                            "it."));
    // The photo and its backup are untouched, and no reload was asked for.
    QCOMPARE(EditFixtures::readAll(path), bytes);
    QVERIFY(QFile::exists(backupPath(path)));
    QCOMPARE(m_reloads, 0);
}

void tst_ViewerContextMenu::anotherUsersPhotoAnEditWouldTakeOver()
{
    // A photo the user may write only through its group is another user's: the file an edit
    // writes would be theirs instead. The menu offers no edit of it and says why, and a
    // restore asked for all the same says why. Root makes the folder and the photo; nobody,
    // in the photo's group, opens the menu.
    if (::geteuid() == 0) {
        // The shared folder is made with mode 0777, so anyone may create and remove files in it.
        const AsNobody::SharedFolder shared(0777);
        QVERIFY(shared.isValid());
        const QString path = writeJpeg(shared.path() + "/a.jpg", QSize(40, 30));
        QVERIFY(QFile::copy(path, backupPath(path)));
        // Root becomes the owner of the photo and its backup, with the group set as shown. Mode
        // 0660 lets only the owner and that group read and write them.
        for (const QString& file : {path, backupPath(path)})
            QVERIFY(::chown(QFile::encodeName(file).constData(), 0, 65534) == 0 &&
                    ::chmod(QFile::encodeName(file).constData(), 0660) == 0);
        ORV_RUN_AS_NOBODY();
    }
    const QString folder = AsNobody::sharedFolder();
    if (folder.isEmpty())
        QSKIP("only root can make another user's photo for this test");
    const QString path = folder + "/a.jpg";
    m_selected = QUrl::fromLocalFile(path);
    m_image = QImage(QSize(40, 30), QImage::Format_RGB32);
    m_image->fill(Qt::gray);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    for (const char* item : {"Rotate", "Crop Image", "Restore Original"}) {
        QAction* action = findAction(built.get(), item);
        QVERIFY(action);
        QVERIFY2(!action->isEnabled(), item);
        // Writing would be allowed through the group, but the tooltip refuses because the edited
        // copy would change hands.
        QCOMPARE(action->toolTip(),
                 QStringLiteral("This photo belongs to another user or to a group you are not "
                                "in: an edited copy would become yours, so Orvanta cannot "
                                "rotate, flip or crop it."));
    }
    // The folder is open to all, so deleting the backup is still offered.
    QVERIFY(findAction(built.get(), "Delete Backup")->isEnabled());

    const QByteArray bytes = EditFixtures::readAll(path);
    AlertRecorder alerts;
    menu->restoreOriginal(*m_selected);
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().at(0).text, QStringLiteral("恢复失败"));
    QCOMPARE(alerts.alerts().at(0).informativeText,
             QStringLiteral("无法从备份恢复原图，请检查备份文件是否存在。\n\nThe photo belongs to "
                            "another user or to a "
                            "group you are not in: an edited copy written by you would become "
                            "yours, and its owner might no longer open it."));
    QCOMPARE(EditFixtures::readAll(path), bytes);
    // The photo's owner is still root, which shows that the refused restore did not put a file of
    // the running user's in its place.
    struct stat owner {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &owner), 0);
    QCOMPARE(owner.st_uid, uid_t(0));
    QVERIFY(QFile::exists(backupPath(path)));
    QCOMPARE(m_reloads, 0);
}

void tst_ViewerContextMenu::restoreWithTheBackupGoneShowsAnAlert()
{
    const QString path = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    QVERIFY(QFile::copy(path, backupPath(path)));
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // The menu is built while the backup exists, so "Restore Original" is listed. The backup is
    // removed only afterwards, so the restore meets a missing file.
    QAction* restore = findAction(built.get(), "Restore Original");
    QVERIFY(restore);

    QVERIFY(QFile::remove(backupPath(path)));
    AlertRecorder alerts;
    restore->trigger();
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("恢复失败"));
    QCOMPARE(alert.informativeText, QStringLiteral("无法从备份恢复原图，请检查备份文件是否存在。"));
    // A warning with a single button, no reload, and the photo still at its 40×30 size.
    QCOMPARE(alert.icon, QMessageBox::Warning);
    QCOMPARE(alert.buttons, QStringList{"确定"});
    QCOMPARE(m_reloads, 0);
    QCOMPARE(pixelSize(path), QSize(40, 30));
}

void tst_ViewerContextMenu::restorePutsTheOriginalBackAndReloads()
{
    const QString path = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    const QUrl url = QUrl::fromLocalFile(path);
    m_selected = url;
    // The crop rectangle is given as fractions of the picture. 0.5 × 0.5 of 40×30 gives 20×15, and
    // the crop also leaves the original as the backup.
    QFuture<PhotoEditor::EditResult> crop =
        m_manager->edits().transformImage(url, ImageTransform::crop({0, 0, 0.5, 0.5}));
    QTRY_VERIFY(crop.isFinished());
    QCOMPARE(pixelSize(path), QSize(20, 15));

    auto menu = makeMenu(fakeViewer());
    // Restoring puts back 40×30, asks the viewer to reload exactly once, and removes the backup.
    menu->restoreOriginal(url);
    QTRY_COMPARE(m_reloads, 1);
    QCOMPARE(pixelSize(path), QSize(40, 30));
    QVERIFY(!QFile::exists(backupPath(path)));
}

void tst_ViewerContextMenu::restoreWhoseBackupStaysSaysSo()
{
    const QString path = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    const QUrl url = QUrl::fromLocalFile(path);
    m_selected = url;
    QFuture<PhotoEditor::EditResult> crop =
        m_manager->edits().transformImage(url, ImageTransform::crop({0, 0, 0.5, 0.5}));
    QTRY_VERIFY(crop.isFinished());

    // The backup can be copied back but not deleted: the photo is restored all the same, so
    // the viewer shows it and says that the backup stays, rather than that nothing happened.
    EditFixtures::Immutable locked(backupPath(path));
    if (!locked.ok())
        QSKIP("chattr +i is not available on this file system");
    AlertRecorder alerts;
    auto menu = makeMenu(fakeViewer());
    menu->restoreOriginal(url);
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("已恢复原图"));
    // The message ends with the system's text for EPERM, which is what deleting the locked backup
    // reports.
    QCOMPARE(alert.informativeText,
             QStringLiteral("原图已恢复，但备份文件未能删除，仍保留在照片旁边。\n\nThe system "
                            "reported: ") +
                 QString::fromLocal8Bit(std::strerror(EPERM)));
    // The restore still counts as done: one reload, the original size, and the backup left in
    // place.
    QCOMPARE(m_reloads, 1);
    QCOMPARE(pixelSize(path), QSize(40, 30));
    QVERIFY(QFile::exists(backupPath(path)));
}

void tst_ViewerContextMenu::deleteBackupAsksFirst_data()
{
    // answer is the button to click. backupRemains says whether the backup should still exist
    // afterwards.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("backupRemains");
    QTest::newRow("删除") << "删除" << false;
    QTest::newRow("取消") << "取消" << true;
}

void tst_ViewerContextMenu::deleteBackupAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(bool, backupRemains);
    const QString path = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    QVERIFY(QFile::copy(path, backupPath(path)));
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());

    BoxAnswer seen;
    // Armed before confirmDeleteBackup, because the box that call opens blocks until it is
    // answered.
    answerNextBox(answer, &seen);
    menu->confirmDeleteBackup(*m_selected);
    // The buttons list is filled only once the box has been seen, so this waits for the box.
    QTRY_VERIFY(!seen.buttons.isEmpty());
    QCOMPARE(seen.text, QStringLiteral("删除备份"));
    QCOMPARE(seen.informativeText, QStringLiteral("确定要删除原图备份吗？删除后将无法恢复。"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    // Compared as sets, so the order of the buttons does not matter.
    QCOMPARE(QSet<QString>(seen.buttons.begin(), seen.buttons.end()),
             (QSet<QString>{"删除", "取消"}));
    // Only the delete answer removes the backup. The photo itself stays whichever button is
    // clicked.
    QCOMPARE(QFile::exists(backupPath(path)), backupRemains);
    QVERIFY(QFile::exists(path));

    // The menu offers the backup entries only while the backup exists.
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    QCOMPARE(findAction(built.get(), "Restore Original") != nullptr, backupRemains);
}

void tst_ViewerContextMenu::deleteShowsTheNextItem_data()
{
    // list is the viewer's items, shown is the one deleted, and expectedShown is the item shown
    // next.
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expectedShown"); // empty: the viewer closed
    // Deleting B of A, B, C moves on to the next item, C. Deleting the last, C, falls back to the
    // previous one, B.
    QTest::newRow("B of A, B, C shows C") << QStringList{"A", "B", "C"} << "B"
                                          << "C";
    QTest::newRow("C of A, B, C shows B") << QStringList{"A", "B", "C"} << "C"
                                          << "B";
    QTest::newRow("A of A, B, C shows B") << QStringList{"A", "B", "C"} << "A"
                                          << "B";
    // With nothing left to show, the viewer is asked to close.
    QTest::newRow("the only item closes the viewer") << QStringList{"A"} << "A" << QString();
    // D is not in the list, so the selection stays on D even though D's file is deleted.
    QTest::newRow("an item outside the list stays") << QStringList{"A", "B"} << "D"
                                                    << "D";
}

void tst_ViewerContextMenu::deleteShowsTheNextItem()
{
    QFETCH(QStringList, list);
    QFETCH(QString, shown);
    QFETCH(QString, expectedShown);
    auto urlOf = [this](const QString& name) {
        return QUrl::fromLocalFile(m_dir->filePath(name + ".jpg"));
    };
    // All four files are written whatever the list holds, so the row outside the list has a D to
    // delete and every other file can be checked afterwards.
    for (const char* name : {"A", "B", "C", "D"})
        writeJpeg(urlOf(name).toLocalFile(), QSize(8, 8));
    for (const QString& name : list)
        m_list << urlOf(name);
    m_selected = urlOf(shown);

    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // Nothing is armed to answer a box. The delete needs no confirmation, or the test would hang.
    findAction(built.get(), "Delete")->trigger();

    if (expectedShown.isEmpty()) {
        QVERIFY(m_closed);
    } else {
        QVERIFY(!m_closed);
        QCOMPARE(m_selected, std::optional<QUrl>(urlOf(expectedShown)));
    }
    // Deleted for good, without a question.
    QTRY_VERIFY(!QFile::exists(urlOf(shown).toLocalFile()));
    for (const char* name : {"A", "B", "C", "D"})
        if (name != shown)
            QVERIFY(QFile::exists(urlOf(name).toLocalFile()));
}

void tst_ViewerContextMenu::cropSheetNeedsALoadedPhoto()
{
    const QString path = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    // No picture yet, so the request to show the sheet is ignored.
    menu->setShowingCropView(true);
    QVERIFY2(!menu->showingCropView(), "no sheet while the photo is still loading");

    // Once a picture is present, the same request opens a sheet that is modal to its window.
    m_image = QImage(path);
    menu->setShowingCropView(true);
    QVERIFY(menu->showingCropView());
    QCOMPARE(menu->cropSheet()->windowModality(), Qt::WindowModal);
    // "取消" closes the sheet and changes nothing.
    QTest::mouseClick(menu->cropSheet()->cancelButton(), Qt::LeftButton);
    QVERIFY(!menu->showingCropView());
    settle();
    QVERIFY(!QFile::exists(backupPath(path)));
    QCOMPARE(pixelSize(path), QSize(40, 30));
}

void tst_ViewerContextMenu::cropImageWaitsForThePhoto()
{
    const QString path = writeJpeg(m_dir->filePath("a.jpg"), QSize(40, 30));
    m_selected = QUrl::fromLocalFile(path);
    auto menu = makeMenu(fakeViewer());
    std::unique_ptr<QMenu> built(menu->buildMenu(nullptr));
    // The action is kept, so later checks read the same entry from this menu.
    QAction* crop = findAction(built.get(), "Crop Image");
    QVERIFY(crop);
    QVERIFY2(!crop->isEnabled(), "nothing to crop while the photo is loading");

    // The picture arrives while the menu is open.
    m_image = QImage(path);
    // Tells the menu that the picture changed. The already-built entry turns on without building
    // the menu again.
    menu->originalImageChanged();
    QVERIFY(crop->isEnabled());
    crop->trigger();
    QVERIFY(menu->showingCropView());
    menu->setShowingCropView(false);

    // Another item is loading: a menu still open for the first one offers nothing.
    m_selected = QUrl::fromLocalFile(writeJpeg(m_dir->filePath("b.jpg"), QSize(30, 40)));
    m_image.reset();
    menu->originalImageChanged();
    QVERIFY(!crop->isEnabled());
}

void tst_ViewerContextMenu::cropThroughTheViewer()
{
    const QSize original(400, 300);
    const QString path = writeJpeg(m_dir->filePath("photo.jpg"), original);
    const QUrl url = QUrl::fromLocalFile(path);
    std::optional<QUrl> selection = url;
    bool active = true;
    // A real view bound to the local selection and active flags. The menu's callbacks below write
    // to the same variables.
    InlineDetailView view(*m_manager, {url}, bindingTo(selection), bindingTo(active),
                          m_window.get());
    m_window->show();
    view.resize(m_window->size());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Waits until the view has decoded the full 400×300 picture, which the crop sheet needs.
    QTRY_VERIFY(view.originalImage() && view.originalImage()->size() == original);

    // viewerOf adapts the real view. Moving the selection writes to selection, and closing clears
    // active.
    ViewerContextMenu menu(
        *m_manager,
        ViewerContextMenu::viewerOf(
            &view, [&](const QUrl& next) { selection = next; }, [&] { active = false; }),
        *m_exportFlow, m_window.get(), &view);
    std::unique_ptr<QMenu> built(menu.buildMenu(nullptr));
    // No crop has been made yet, so there is no backup to restore.
    QVERIFY(findAction(built.get(), "Restore Original") == nullptr);
    findAction(built.get(), "Crop Image")->trigger();
    ImageCropView* sheet = menu.cropSheet();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));

    // Drag the bottom-right corner up and to the left, from just outside the rectangle.
    CropOverlay* overlay = sheet->overlay();
    // The press starts 3 px beyond the bottom-right handle's centre in both directions. The drag
    // then moves 120 px left and 80 px up, in two steps.
    const QPoint start =
        (overlay->handleCentre(CropGeometry::ResizeHandle::bottomRight) + QPointF(3, 3)).toPoint();
    QTest::mousePress(overlay, Qt::LeftButton, {}, start);
    QTest::mouseMove(overlay, start + QPoint(-60, -40));
    QTest::mouseMove(overlay, start + QPoint(-120, -80));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, start + QPoint(-120, -80));
    const QRectF rect = sheet->cropRect();
    // cropRect is in fractions of the picture, so both sides must now be below 80 % of it.
    QVERIFY(rect.width() < 0.8 && rect.height() < 0.8);

    // The sheet closes as soon as Crop is clicked, and the edit finishes afterwards.
    QTest::mouseClick(sheet->cropButton(), Qt::LeftButton);
    QVERIFY2(!menu.showingCropView(), "the sheet closes at once");

    // The expected size comes from ImageTransformer::cropPixelRect and must be within 1 px of the
    // fraction times the original. For example, 0.7 × 400 gives about 280.
    const QSize expected = ImageTransformer::cropPixelRect(rect, original).size();
    QVERIFY(std::abs(expected.width() - rect.width() * original.width()) <= 1);
    QVERIFY(std::abs(expected.height() - rect.height() * original.height()) <= 1);
    QTRY_COMPARE(pixelSize(path), expected);
    // The backup keeps the full 400×300 original.
    QCOMPARE(pixelSize(backupPath(path)), original);
    // The viewer shows the cropped photo once the library has announced the edit.
    QTRY_VERIFY(view.originalImage() && view.originalImage()->size() == expected);

    // Now the menu offers the backup, and restoring brings the original back into view.
    built.reset(menu.buildMenu(nullptr));
    QAction* restore = findAction(built.get(), "Restore Original");
    QVERIFY(restore);
    restore->trigger();
    // The file and the view both return to 400×300, and the backup is gone.
    QTRY_COMPARE(pixelSize(path), original);
    QTRY_VERIFY(view.originalImage() && view.originalImage()->size() == original);
    QVERIFY(!QFile::exists(backupPath(path)));
}

// Moving from a loaded photo to one still loading: until the new one's picture is there,
// the viewer hands out no picture, "Crop Image" is off and no sheet opens; then the sheet
// shows the new photo.
void tst_ViewerContextMenu::cropFollowsTheSelectedPhoto()
{
    // The first photo is small and quick to load. The second is a 2000×3000 noise PNG that decodes
    // slowly, leaving time to observe the loading state.
    const QUrl first = QUrl::fromLocalFile(writeJpeg(m_dir->filePath("a.jpg"), QSize(400, 300)));
    const QSize secondSize(2000, 3000);
    const QUrl second = QUrl::fromLocalFile(writeNoisePng(m_dir->filePath("b.png"), secondSize));
    std::optional<QUrl> selection = first;
    bool active = true;
    InlineDetailView view(*m_manager, {first, second}, bindingTo(selection), bindingTo(active),
                          m_window.get());
    m_window->show();
    view.resize(m_window->size());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY(view.originalImage() && view.originalImage()->size() == QSize(400, 300));

    ViewerContextMenu menu(
        *m_manager,
        ViewerContextMenu::viewerOf(
            &view, [&](const QUrl& next) { selection = next; }, [&] { active = false; }),
        *m_exportFlow, m_window.get(), &view);
    // Without this connection, actions that are already built would not follow the view's picture.
    connect(&view, &InlineDetailView::originalImageChanged, &menu,
            &ViewerContextMenu::originalImageChanged);
    std::unique_ptr<QMenu> forFirst(menu.buildMenu(nullptr));
    QAction* cropFirst = findAction(forFirst.get(), "Crop Image");
    // The first photo is loaded, so its menu offers cropping.
    QVERIFY(cropFirst->isEnabled());

    // The selection changes first, and then the view is told about it.
    selection = second;
    view.selectedImageURLChanged();
    // Its load cannot have been taken yet: the previous photo's picture is not handed out.
    QVERIFY2(!view.originalImage(), "the previous photo's picture stands in for the new one");
    // The entry in the first photo's menu turns off as soon as the selection moves.
    QVERIFY(!cropFirst->isEnabled());
    std::unique_ptr<QMenu> built(menu.buildMenu(nullptr));
    QAction* crop = findAction(built.get(), "Crop Image");
    QVERIFY2(!crop->isEnabled(), "nothing to crop while the photo is loading");
    // The sheet refuses to open while there is no picture.
    menu.setShowingCropView(true);
    QVERIFY(!menu.showingCropView());

    // While it loads, whatever the viewer shows meanwhile, only its own picture counts.
    QDeadlineTimer deadline(20000);
    while (!view.originalImage() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const auto image = view.originalImage();
        QVERIFY(!image || image->size() == secondSize);
        QCOMPARE(crop->isEnabled(), image.has_value());
    }
    QVERIFY(view.originalImage());
    QCOMPARE(view.originalImage()->size(), secondSize);
    QVERIFY(crop->isEnabled());
    // The first menu stays off, since it was built for the other photo.
    QVERIFY(!cropFirst->isEnabled());

    crop->trigger();
    ImageCropView* sheet = menu.cropSheet();
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    // The overlay's frame must have the 2:3 shape of 2000×3000, within 0.02, which shows the sheet
    // holds the second photo.
    const QSizeF frame = sheet->overlay()->imageSize();
    QVERIFY(frame.height() > 0);
    QVERIFY(std::abs(frame.width() / frame.height() - 2.0 / 3.0) < 0.02);
    menu.setShowingCropView(false);
}

// Creates the application object and runs the test slots in order.
QTEST_MAIN(tst_ViewerContextMenu)
#include "tst_viewercontextmenu.moc"
