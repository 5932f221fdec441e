// The inline viewer on real widgets with synthesised input: zoom and pan, paging by keys
// and wheel, ratings, loading and reloading.
#include "common/HostileFiles.h"
#include "common/JpegFixtures.h"
#include "common/LibraryFixtures.h"
#include "common/LogCapture.h"
#include "common/MediaFixtures.h"
#include "viewer/BusyIndicator.h"
#include "viewer/InlineDetailView.h"
#include "viewer/PhotoGeometry.h"
#include "viewer/ZoomableImageView.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {

using Sequence = QList<QVariantList>;

// The main window's side of the viewer: the selection and the flag.
struct Window {
    // The selection the view reads and writes through selectionBinding.
    std::optional<QUrl> selection;
    bool active = true;
    // Set once the view exists. Until then the setter cannot notify anything.
    InlineDetailView* view = nullptr;

    // The setter stores the URL and then calls selectedImageURLChanged, as the main window would,
    // so paging by the view comes back to it. Tests that assign selection directly must call
    // selectedImageURLChanged themselves.
    Binding<std::optional<QUrl>> selectionBinding()
    {
        return {[this] { return selection; },
                [this](const std::optional<QUrl>& url) {
                    selection = url;
                    if (view)
                        view->selectedImageURLChanged();
                }};
    }
    Binding<bool> activeBinding() { return bindingTo(active); }
};

// sendEvent delivers synchronously, so the view's state is updated when this returns. Here buttons
// is the state after the event and button the one that changed; moves pass NoButton.
void sendMouse(QWidget* widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons,
               Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The gesture is placed at the widget's centre. For a zoom gesture, value is the change in
// magnification.
void sendGesture(QWidget* widget, Qt::NativeGestureType type, double value = 0)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, centre, centre,
                              widget->mapToGlobal(centre), value, QPointF());
    QApplication::sendEvent(widget, &event);
}

// Sent at the widget's centre with both deltas as given, which lets a call act as a trackpad
// (pixels and a phase) or a classic wheel (angle only).
void sendWheel(QWidget* widget, QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), pixelDelta, angleDelta, Qt::NoButton,
                      modifiers, phase, false);
    QApplication::sendEvent(widget, &event);
}

// Sends only the press. The view's handling runs before the call returns.
void sendKey(QWidget* widget, int key, const QString& text = {}, bool autoRepeat = false)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text, autoRepeat);
    QApplication::sendEvent(widget, &event);
}

// A whole pinch: begin, the change in two steps, end.
void pinch(QWidget* widget, double magnification)
{
    // The two zoom steps add up to magnification - 1. From zoom 1 the settled zoom is therefore
    // the magnification; from zoom 2 a pinch by 1.5 settles at 3, as the pinchZoom rows show.
    sendGesture(widget, Qt::BeginNativeGesture);
    sendGesture(widget, Qt::ZoomNativeGesture, (magnification - 1) / 2);
    sendGesture(widget, Qt::ZoomNativeGesture, (magnification - 1) / 2);
    sendGesture(widget, Qt::EndNativeGesture);
}

} // namespace

class tst_InlineDetailView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensWithProgressThenFittedPhoto();
    void pinchZoom_data();
    void pinchZoom();
    void ctrlWheelIsAPinch_data();
    void ctrlWheelIsAPinch();
    void dragPansOnlyWhileZoomed_data();
    void dragPansOnlyWhileZoomed();
    void doubleClickAnimatesTheReset();
    void arrowKeys_data();
    void arrowKeys();
    void heldArrowMovesOnePerRepeat();
    void ratingKeysReachTheStore();
    void wheelPaging_data();
    void wheelPaging();
    void wheelPansWhileZoomed();
    void wheelPagesTheListTheViewerHoldsNow();
    void otherInputReachesThePhoto();
    void newSelectionResetsZoomAndKeepsOldPhotoUntilLoaded();
    void staleLoadIsDropped();
    void imageTransformedReloadsKeepingZoom();
    void videoAndUnknownFilesLoadNoImage();
    void unreadablePhotoShowsTheBrokenState();
    void unreadablePhotoSaysWhy_data();
    void unreadablePhotoSaysWhy();
    void settledPhotoIsDrawnFromAScreenSizedCopy();
    void largerPictureKeepsASharpCopy_data();
    void largerPictureKeepsASharpCopy();
    void largePhotoReachesFullDetailWhenZoomed();

private:
    // Shows a viewer over `urls` with `selected` chosen and waits for the photo (if any).
    void open(const QList<QUrl>& urls, const std::optional<QUrl>& selected);
    bool waitForPhoto(const QUrl& url);

    // A fresh directory for each test holds the photos and any files a test adds.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<InlineDetailView> m_view;
    // The hues are 0, 60, 120, 180 and 240. Photos of equal size thus still differ in colour, and
    // waitForPhoto can tell them apart.
    QList<QUrl> m_photos; // p0..p4, 400x300 each with its own colour
    // The fake uptime in seconds that the view reads. Wheel tests set it per step to place events
    // in time.
    double m_now = 100;
};

void tst_InlineDetailView::initTestCase()
{
    ensurePrivateHome();
    // With 3 lines a notch, a wheel step of 80 in angle is 80 / 120 x 3 = 2 lines, and a whole
    // notch of 120 is 3.
    QApplication::setWheelScrollLines(3);
}

void tst_InlineDetailView::init()
{
    // Everything the tests touch is rebuilt per test, so no zoom, selection or file carries over.
    m_dir = std::make_unique<QTemporaryDir>();
    m_manager = bareManager();
    m_window = std::make_unique<Window>();
    m_photos.clear();
    for (int i = 0; i < 5; ++i) {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 60, 200, 200));
        const QString path = m_dir->filePath(QStringLiteral("p%1.png").arg(i));
        QVERIFY(image.save(path));
        m_photos << QUrl::fromLocalFile(path);
    }
    // The clock restarts at 100 for each test.
    m_now = 100;
}

void tst_InlineDetailView::cleanup()
{
    // The view holds a reference to the manager, so it is destroyed first.
    m_view.reset();
    m_manager.reset();
    // Ratings live in the shared store beyond this manager. Clearing every rating from 1 to 5 lets
    // each test start with none.
    for (int rating = 1; rating <= 5; ++rating)
        for (const QString& path : EmbeddingStore::shared().fetchPathsByRating(rating))
            EmbeddingStore::shared().setRating(path, std::nullopt);
}

void tst_InlineDetailView::open(const QList<QUrl>& urls, const std::optional<QUrl>& selected)
{
    // Set before the view is built, so the view starts on this item.
    m_window->selection = selected;
    m_view = std::make_unique<InlineDetailView>(*m_manager, urls, m_window->selectionBinding(),
                                                m_window->activeBinding());
    m_window->view = m_view.get();
    // From here on the view reads the fake clock.
    m_view->setUptimeForTesting([this] { return m_now; });
    // The zoom, pan and paging numbers in these tests follow from this size.
    m_view->resize(800, 600);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // Only files with a supported picture extension ever give a photo. For others, waiting would
    // only time out.
    if (selected && m_manager->supportedImageExtensions.contains(
                        QFileInfo(selected->toLocalFile()).suffix().toLower()))
        QVERIFY(waitForPhoto(*selected));
}

// Polls for up to 5 seconds until the view's original image has the file's size and the same pixel
// at (1, 1). The expected image is converted to the view's format first. Returns false on timeout.
bool tst_InlineDetailView::waitForPhoto(const QUrl& url)
{
    const QImage expected(url.toLocalFile());
    return QTest::qWaitFor(
        [&] {
            return m_view->originalImage() && m_view->originalImage()->size() == expected.size() &&
                   m_view->originalImage()->pixel(1, 1) ==
                       expected.convertToFormat(m_view->originalImage()->format()).pixel(1, 1);
        },
        5000);
}

void tst_InlineDetailView::opensWithProgressThenFittedPhoto()
{
    m_window->selection = m_photos[1];
    m_view = std::make_unique<InlineDetailView>(*m_manager, m_photos, m_window->selectionBinding(),
                                                m_window->activeBinding());
    m_window->view = m_view.get();
    m_view->resize(800, 800);
    // Before the photo loads, and even before the view is shown, the view shows the waiting state.
    QCOMPARE(m_view->content(), InlineDetailView::Content::waiting);
    m_view->show();
    QCOMPARE(m_view->content(), InlineDetailView::Content::waiting);
    QVERIFY(waitForPhoto(m_photos[1]));
    QCOMPARE(m_view->content(), InlineDetailView::Content::photo);
    // A freshly loaded photo starts at the default zoom.
    QCOMPARE(m_view->zoom(), ViewerZoom());
    // The manager is told which item is current, so it preloads around it.
    m_manager->listing().setImageURLs(m_photos);
    m_window->selection = m_photos[2];
    m_view->selectedImageURLChanged();
    QVERIFY(waitForPhoto(m_photos[2]));
    // Photo 2 is at index 2 of that listing. The cache learns it through the view, so QTRY polls.
    QTRY_COMPARE(m_manager->displayCache().currentImageIndex(), std::optional<int>(2));
    // Fitted: 400x300 in 800x800 becomes 800x600, centred; the sharp copy has that size.
    QTRY_VERIFY(m_view->photoView()->isSharp());
    // 400x300 in 800x800 scales by 2 to 800x600, leaving 100 pixels above and below.
    QCOMPARE(m_view->photoView()->screenCopySize(), QSize(800, 600));
    const QImage shot = m_view->grab().toImage();
    // (400, 50) lies in the top band, which shows the window colour.
    QCOMPARE(shot.pixelColor(400, 50), m_view->palette().color(QPalette::Window));
    // The viewer's centre shows the photo's centre pixel (200, 150).
    QCOMPARE(shot.pixelColor(400, 400).rgb(),
             QImage(m_photos[2].toLocalFile()).pixelColor(200, 150).rgb());
}

void tst_InlineDetailView::pinchZoom_data()
{
    QTest::addColumn<double>("startZoom");
    QTest::addColumn<double>("magnification");
    QTest::addColumn<double>("whilePinching");
    QTest::addColumn<double>("settled");

    // Gesture values add: from 1, a change of 1.5 shows 2.5 and settles there.
    QTest::newRow("from 1 by 2.5") << 1.0 << 2.5 << 2.5 << 2.5;
    // While pinching, the shown scale is 2 + 0.5 = 2.5. On release the change scales the zoom,
    // settling at 2 x 1.5 = 3.
    QTest::newRow("from 2 by 1.5") << 2.0 << 1.5 << 2.5 << 3.0;
    // The pinch may show 0.5 below the fitted size, but it settles back at 1.
    QTest::newRow("from 1 by 0.5, held at 1") << 1.0 << 0.5 << 0.5 << 1.0;
    // The shown scale is 5 while pinching and it settles at 5 as well.
    QTest::newRow("above 5 settles at 5") << 4.0 << 2.0 << 5.0 << 5.0;
    // A change of 0.005 is ignored, so the zoom stays at 2.
    QTest::newRow("below 1 % is no pinch") << 2.0 << 1.005 << 2.0 << 2.0;
}

void tst_InlineDetailView::pinchZoom()
{
    QFETCH(double, startZoom);
    QFETCH(double, magnification);
    QFETCH(double, whilePinching);
    QFETCH(double, settled);
    open(m_photos, m_photos[0]);
    ZoomableImageView* photo = m_view->photoView();
    // The helper starts from zoom 1, so it reaches exactly the start zoom.
    if (startZoom > 1)
        pinch(photo, startZoom);
    QCOMPARE(m_view->zoom().totalZoom, startZoom);
    // Pan somewhere, so that a pinch back to 1 can be seen to clear it.
    sendWheel(photo, QPoint(0, 20), QPoint(0, 20), Qt::ScrollUpdate);

    sendGesture(photo, Qt::BeginNativeGesture);
    sendGesture(photo, Qt::ZoomNativeGesture, magnification - 1);
    // The scale shown while the fingers are down.
    QVERIFY(qAbs(m_view->zoom().shownScale() - whilePinching) < 1e-9);
    sendGesture(photo, Qt::EndNativeGesture);
    QVERIFY(qAbs(m_view->zoom().totalZoom - settled) < 1e-9);
    // Ending the gesture folds the current change into the total, leaving currentZoom 0.
    QCOMPARE(m_view->zoom().currentZoom, 0.0);
    // Settling back at 1 also clears the pan made before.
    if (settled == 1)
        QCOMPARE(m_view->zoom().totalPan, QPointF());
}

void tst_InlineDetailView::ctrlWheelIsAPinch_data()
{
    QTest::addColumn<QList<int>>("notches");
    QTest::addColumn<double>("settled");

    // One notch of 120 zooms by 1.25.
    QTest::newRow("one notch in") << QList<int>{120} << 1.25;
    QTest::newRow("in and out") << QList<int>{120, -120} << 1.0;
    QTest::newRow("out at 1 stays 1") << QList<int>{-120} << 1.0;
    // Two half notches together give exactly the zoom of one whole notch.
    QTest::newRow("half notches add up") << QList<int>{60, 60} << 1.25;
    // 1.25 to the tenth is about 9.3, which the zoom limit holds at 5.
    QTest::newRow("ten in stop at 5") << QList<int>(10, 120) << 5.0;
}

void tst_InlineDetailView::ctrlWheelIsAPinch()
{
    QFETCH(QList<int>, notches);
    QFETCH(double, settled);
    open(m_photos, m_photos[2]);
    for (int angle : notches)
        sendWheel(m_view->photoView(), QPoint(), QPoint(0, angle), Qt::NoScrollPhase,
                  Qt::ControlModifier);
    QVERIFY(qAbs(m_view->zoom().totalZoom - settled) < 1e-9);
    // Ctrl with the wheel zooms and never pages.
    QCOMPARE(m_window->selection, std::optional<QUrl>(m_photos[2]));
}

void tst_InlineDetailView::dragPansOnlyWhileZoomed_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("drag");
    QTest::addColumn<QPointF>("settledPan");

    // At zoom 1 a drag pans nothing.
    QTest::newRow("not zoomed: nothing moves") << 1.0 << QPointF(200, 100) << QPointF();
    QTest::newRow("zoom 3 within the bound") << 3.0 << QPointF(300, -200) << QPointF(300, -200);
    // The pan is clamped to 800 on each axis, by the bound worked out in the test below.
    QTest::newRow("zoom 3 held to the width's bound")
        << 3.0 << QPointF(1000, -1000) << QPointF(800, -800);
    // A drag of (6, 6) stays under the threshold, so no pan starts.
    QTest::newRow("below 10 pixels is no drag") << 3.0 << QPointF(6, 6) << QPointF();
}

void tst_InlineDetailView::dragPansOnlyWhileZoomed()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, drag);
    QFETCH(QPointF, settledPan);
    open(m_photos, m_photos[0]);
    ZoomableImageView* photo = m_view->photoView();
    if (zoom > 1)
        pinch(photo, zoom);
    // The bound comes from the width, 800: 800 x (3 - 1) x 0.5 = 800 on both axes.
    const QPointF start(400, 300);
    sendMouse(photo, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Two moves, halfway and then the whole way. The second is the one the pan is measured from.
    sendMouse(photo, QEvent::MouseMove, start + drag / 2, Qt::LeftButton, Qt::NoButton);
    sendMouse(photo, QEvent::MouseMove, start + drag, Qt::LeftButton, Qt::NoButton);
    // Only the rows that pan, not the (6, 6) one, whose Manhattan length is 12. During the drag
    // the pan follows the pointer unclamped: the (1000, -1000) row shows the full drag here and
    // 800 only after the release.
    if (zoom > 1 && drag.manhattanLength() > 20)
        QCOMPARE(m_view->zoom().currentPan, drag);
    sendMouse(photo, QEvent::MouseButtonRelease, start + drag, Qt::NoButton);
    // The release clamps the pan into the bound and moves it into the total.
    QCOMPARE(m_view->zoom().totalPan, settledPan);
    // Nothing is left in the current pan after the release.
    QCOMPARE(m_view->zoom().currentPan, QPointF());
}

void tst_InlineDetailView::doubleClickAnimatesTheReset()
{
    open(m_photos, m_photos[0]);
    ZoomableImageView* photo = m_view->photoView();
    pinch(photo, 4);
    // A pixel delta of 50 pans by -100: twice the delta, with the opposite sign, the same factor
    // wheelPansWhileZoomed sees at zoom 2.
    sendWheel(photo, QPoint(0, 50), QPoint(0, 50), Qt::ScrollUpdate);
    QCOMPARE(m_view->zoom().totalPan, QPointF(0, -100));

    // Press, release and then the double-click event, in the order Qt delivers a double click.
    sendMouse(photo, QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton);
    sendMouse(photo, QEvent::MouseButtonRelease, QPointF(100, 100), Qt::NoButton);
    sendMouse(photo, QEvent::MouseButtonDblClick, QPointF(100, 100), Qt::LeftButton);
    // The state is reset at once; the picture follows over 0.3 s with ease-in-out.
    QCOMPARE(m_view->zoom(), ViewerZoom());
    QVERIFY(photo->isResetAnimating());
    QCOMPARE(photo->resetAnimation().duration(), 300);
    // Right after the double click the drawing is still close to zoom 4.
    QVERIFY(photo->drawnScale() > 3.9);
    // Halfway through the 300 ms animation the drawn scale lies strictly between 1 and 4.
    QTest::qWait(150);
    QVERIFY(photo->drawnScale() > 1.0 && photo->drawnScale() < 4.0);
    // When the animation ends, the drawing matches the reset state exactly.
    QTRY_VERIFY(!photo->isResetAnimating());
    QCOMPARE(photo->drawnScale(), 1.0);
    QCOMPARE(photo->drawnOffset(), QPointF());
}

void tst_InlineDetailView::arrowKeys_data()
{
    // Left and Right step through the whole list. Up and Down step to the previous or next file in
    // the same folder. None of them wraps around.
    QTest::addColumn<QStringList>("files"); // folder/name
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("expected");

    const QStringList flat{"a/1.png", "a/2.png", "a/3.png"};
    QTest::newRow("right") << flat << 0 << int(Qt::Key_Right) << 1;
    QTest::newRow("left") << flat << 1 << int(Qt::Key_Left) << 0;
    QTest::newRow("right on the last") << flat << 2 << int(Qt::Key_Right) << 2;
    QTest::newRow("left on the first") << flat << 0 << int(Qt::Key_Left) << 0;
    const QStringList mixed{"A/1.png", "B/1.png", "A/2.png", "B/2.png"};
    // In the mixed list A/1 goes down to A/2 at index 2 and skips B/1.
    QTest::newRow("down stays in the folder") << mixed << 0 << int(Qt::Key_Down) << 2;
    QTest::newRow("right crosses folders") << mixed << 0 << int(Qt::Key_Right) << 1;
    QTest::newRow("up on the folder's first") << mixed << 0 << int(Qt::Key_Up) << 0;
    // B/2 goes up to B/1 at index 1 and skips A/2.
    QTest::newRow("up inside B") << mixed << 3 << int(Qt::Key_Up) << 1;
    QTest::newRow("down on the folder's last") << mixed << 3 << int(Qt::Key_Down) << 3;
}

void tst_InlineDetailView::arrowKeys()
{
    QFETCH(QStringList, files);
    QFETCH(int, start);
    QFETCH(int, key);
    QFETCH(int, expected);
    QList<QUrl> urls;
    for (const QString& file : files) {
        const QString path = m_dir->filePath(file);
        // Makes the folder first, since saving does not create it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Small grey pictures load fast. Only their paths matter here.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QVERIFY(image.save(path));
        urls << QUrl::fromLocalFile(path);
    }
    open(urls, urls[start]);
    sendKey(m_view.get(), key);
    // The view pages through the selection binding, so the window's field shows the result.
    QCOMPARE(m_window->selection, std::optional<QUrl>(urls[expected]));
}

void tst_InlineDetailView::heldArrowMovesOnePerRepeat()
{
    open(m_photos, m_photos[0]);
    sendKey(m_view.get(), Qt::Key_Right);
    // Auto-repeat presses each move one further, with the clock held still: three presses go from
    // 0 to 3.
    sendKey(m_view.get(), Qt::Key_Right, {}, true);
    sendKey(m_view.get(), Qt::Key_Right, {}, true);
    QCOMPARE(m_window->selection, std::optional<QUrl>(m_photos[3]));
    // Nothing selected: the key is still taken, and nothing happens.
    m_window->selection.reset();
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // Returns true, so the key is taken even though nothing moves.
    QVERIFY(m_view->handleArrowKey(&right));
    QVERIFY(!m_window->selection);
}

void tst_InlineDetailView::ratingKeysReachTheStore()
{
    open(m_photos, m_photos[1]);
    const QString path = m_photos[1].toLocalFile();
    // The manager announces rating changes through changed.
    QSignalSpy changed(m_manager.get(), &OrvManage::changed);
    // The rating comes from the key's text "3".
    sendKey(m_view.get(), Qt::Key_3, QStringLiteral("3"));
    // The store and the signal are polled, so the test does not rely on them being updated within
    // the call.
    QTRY_COMPARE(EmbeddingStore::shared().getRating(path), std::optional<int>(3));
    QTRY_VERIFY(changed.count() >= 1);
    // An auto-repeated key still rates.
    sendKey(m_view.get(), Qt::Key_5, QStringLiteral("5"), true);
    QTRY_COMPARE(EmbeddingStore::shared().getRating(path), std::optional<int>(5));
    // No other key rates: "0", "6".
    sendKey(m_view.get(), Qt::Key_6, QStringLiteral("6"));
    QCOMPARE(EmbeddingStore::shared().getRating(path), std::optional<int>(5));

    // Nothing selected: the key is not handled and goes on to other responders.
    m_window->selection.reset();
    QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
    // With no selection the rating key is reported as not handled.
    QVERIFY(!m_view->handleRatingKey(&three));
}

void tst_InlineDetailView::wheelPaging_data()
{
    // Each step: pixel delta y (0 = none), angle delta y, phase, seconds since the start.
    QTest::addColumn<Sequence>("steps");
    // Positive vertical deltas page back and negative ones forward, from photo 2.
    QTest::addColumn<int>("expected"); // the list starts at 2
    // What scrollAccumulatedY holds after the last step.
    QTest::addColumn<double>("collected");

    // Phases are stored as ints, since each step is a QVariantList.
    const int none = Qt::NoScrollPhase, begin = Qt::ScrollBegin, update = Qt::ScrollUpdate,
              end = Qt::ScrollEnd, momentum = Qt::ScrollMomentum;
    // 10 + 15 + 15 = 40 is collected while the fingers stay down. Without an end phase nothing
    // pages yet.
    QTest::newRow("swipe of 40 collects until the fingers lift")
        << Sequence{{10, 0, begin, 0.0}, {15, 0, update, 0.01}, {15, 0, update, 0.02}} << 2 << 40.0;
    // The end phase pages once, back to 1, and empties the collected amount.
    QTest::newRow("swipe of 40 then lift") << Sequence{{10, 0, begin, 0.0},
                                                       {15, 0, update, 0.01},
                                                       {15, 0, update, 0.02},
                                                       {0, 0, end, 0.03}}
                                           << 1 << 0.0;
    // A total of -12 is below the threshold, so nothing pages. The end phase still empties the
    // collected amount.
    QTest::newRow("swipe of -12 does nothing")
        << Sequence{{-6, 0, begin, 0.0}, {-6, 0, update, 0.01}, {0, 0, end, 0.02}} << 2 << 0.0;
    // -5 - 10 = -15 reaches the threshold and pages forward to 3.
    QTest::newRow("swipe of -15 pages forward")
        << Sequence{{-5, 0, begin, 0.0}, {-10, 0, update, 0.01}, {0, 0, end, 0.02}} << 3 << 0.0;
    // The momentum events after the lift neither page nor collect.
    QTest::newRow("momentum after the lift does not page again")
        << Sequence{{20, 0, begin, 0.0},     {20, 0, update, 0.01},   {0, 0, end, 0.02},
                    {30, 0, momentum, 0.03}, {30, 0, momentum, 0.04}, {0, 0, end, 0.05}}
        << 1 << 0.0;
    // A classic wheel: 80/120 of a notch at 3 lines a notch is 2.
    QTest::newRow("wheel: the second step of 2 pages")
        << Sequence{{0, 80, none, 0.0}, {0, 80, none, 0.01}} << 1 << 0.0;
    // After the page at 0.01 s, the steps at 0.05 s and 0.10 s come within 0.15 s of it. They only
    // collect, 2 + 2 = 4.
    QTest::newRow("wheel: within 0.15 s of a step it keeps collecting")
        << Sequence{{0, 80, none, 0.0},
                    {0, 80, none, 0.01},
                    {0, 80, none, 0.05},
                    {0, 80, none, 0.10}}
        << 1 << 4.0;
    // The step at 0.20 s comes 0.19 s after the page, so the collected 2 + 2 = 4 pages again, to
    // 0.
    QTest::newRow("wheel: after 0.15 s it pages again") << Sequence{{0, 80, none, 0.0},
                                                                    {0, 80, none, 0.01},
                                                                    {0, 80, none, 0.05},
                                                                    {0, 80, none, 0.20}}
                                                        << 0 << 0.0;
    // One notch is 3 lines, exactly the threshold, and pages forward.
    QTest::newRow("wheel: exactly the threshold pages")
        << Sequence{{0, -120, none, 0.0}} << 3 << 0.0;
    // 2 goes to 3 and then 4. The third step finds no next photo and stays on 4.
    QTest::newRow("wheel: no wrap-around at the end")
        << Sequence{{0, -120, none, 0.0}, {0, -120, none, 0.2}, {0, -120, none, 0.4}} << 4 << 0.0;
    // Pixel deltas without a phase page as soon as they reach 15: 10 + 5 pages at once, without an
    // end.
    QTest::newRow("precise deltas without phases use 15")
        << Sequence{{10, 0, none, 0.0}, {5, 0, none, 0.01}} << 1 << 0.0;
}

void tst_InlineDetailView::wheelPaging()
{
    QFETCH(Sequence, steps);
    QFETCH(int, expected);
    QFETCH(double, collected);
    open(m_photos, m_photos[2]);
    // Step times are measured from the clock's value when the view opened.
    const double start = m_now;
    for (const QVariantList& step : steps) {
        // The view reads this value for the step's event.
        m_now = start + step[3].toDouble();
        const int pixel = step[0].toInt(), angle = step[1].toInt();
        const auto phase = Qt::ScrollPhase(step[2].toInt());
        // Trackpads report both deltas; a classic wheel only the angle.
        const bool precise = phase != Qt::NoScrollPhase || pixel != 0;
        sendWheel(m_view->photoView(), precise ? QPoint(0, pixel) : QPoint(),
                  QPoint(0, precise ? pixel * 4 : angle), phase);
    }
    QCOMPARE(m_window->selection, std::optional<QUrl>(m_photos[expected]));
    QCOMPARE(m_view->scrollAccumulatedY(), collected);
}

void tst_InlineDetailView::wheelPansWhileZoomed()
{
    open(m_photos, m_photos[2]);
    pinch(m_view->photoView(), 2);
    const double before = m_view->lastSwitchTimestamp();
    // At zoom 2 the pixel delta (10, 40) pans by (-20, -80): twice the delta, opposite in sign.
    sendWheel(m_view->photoView(), QPoint(10, 40), QPoint(40, 160), Qt::ScrollUpdate);
    QCOMPARE(m_view->zoom().totalPan, QPointF(-20, -80));
    // Ten steps of (-30, -60) would pan by (600, 1200), far past the limit.
    for (int i = 0; i < 10; ++i)
        sendWheel(m_view->photoView(), QPoint(-30, -60), QPoint(-120, -240), Qt::ScrollUpdate);
    // Limited to (2 - 1) x 300 on each axis.
    QCOMPARE(m_view->zoom().totalPan, QPointF(300, 300));
    // A classic wheel also pans while zoomed. This one pushes further toward the clamp, so the pan
    // stays put.
    sendWheel(m_view->photoView(), QPoint(), QPoint(0, -360), Qt::NoScrollPhase);
    QCOMPARE(m_view->zoom().totalPan, QPointF(300, 300));
    // 360 is 3 notches, 9 lines at 3 lines a notch, and it moves the y pan back by 18, from 300 to
    // 282.
    sendWheel(m_view->photoView(), QPoint(), QPoint(0, 360), Qt::NoScrollPhase);
    QCOMPARE(m_view->zoom().totalPan, QPointF(300, 282));
    // While zoomed, even an end phase with a delta neither pages nor collects, and it leaves the
    // switch timestamp alone.
    sendWheel(m_view->photoView(), QPoint(0, 30), QPoint(0, 120), Qt::ScrollEnd);
    QCOMPARE(m_window->selection, std::optional<QUrl>(m_photos[2]));
    QCOMPARE(m_view->scrollAccumulatedY(), 0.0);
    QCOMPARE(m_view->lastSwitchTimestamp(), before);
}

void tst_InlineDetailView::wheelPagesTheListTheViewerHoldsNow()
{
    open(m_photos, m_photos[2]);
    // The listing was re-sorted while the viewer stayed open.
    QList<QUrl> reversed(m_photos.rbegin(), m_photos.rend());
    // The view now pages through the reversed list. Photo 2 is still at index 2 there.
    m_view->setImageURLs(reversed);
    // One notch forward pages to the next item of the reversed list, not of the original.
    sendWheel(m_view->photoView(), QPoint(), QPoint(0, -120), Qt::NoScrollPhase);
    QCOMPARE(m_window->selection, std::optional<QUrl>(reversed[3]));
    // The clock moves on a second after the page before the key is pressed.
    m_now += 1;
    // The arrow key also steps through the reversed list.
    sendKey(m_view.get(), Qt::Key_Right);
    QCOMPARE(m_window->selection, std::optional<QUrl>(reversed[4]));
}

void tst_InlineDetailView::otherInputReachesThePhoto()
{
    open(m_photos, m_photos[0]);
    // A secondary click anywhere on the photo becomes the viewer's context-menu request.
    QSignalSpy menu(m_view.get(), &InlineDetailView::contextMenuRequested);
    ZoomableImageView* photo = m_view->photoView();
    // A context menu event as a secondary click sends at (10, 10).
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(10, 10),
                              photo->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(photo, &context);
    QCOMPARE(menu.count(), 1);
    // The signal carries the global position of the click.
    QCOMPARE(menu.first().first().toPoint(), photo->mapToGlobal(QPoint(10, 10)));
    // Pinches and drags reach the photo through the wheel overlay.
    pinch(photo, 2);
    QCOMPARE(m_view->zoom().totalZoom, 2.0);
    // A 50-pixel drag, past the threshold, pans by exactly 50 at zoom 2.
    sendMouse(photo, QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton);
    sendMouse(photo, QEvent::MouseMove, QPointF(450, 300), Qt::LeftButton, Qt::NoButton);
    sendMouse(photo, QEvent::MouseButtonRelease, QPointF(450, 300), Qt::NoButton);
    QCOMPARE(m_view->zoom().totalPan, QPointF(50, 0));
}

void tst_InlineDetailView::newSelectionResetsZoomAndKeepsOldPhotoUntilLoaded()
{
    open(m_photos, m_photos[0]);
    pinch(m_view->photoView(), 3);
    // Copied before paging, to compare with what stays on screen.
    const QImage old = *m_view->originalImage();
    sendKey(m_view.get(), Qt::Key_Right);
    // At once: the zoom is back to 1, the old photo still shows.
    QCOMPARE(m_view->zoom(), ViewerZoom());
    QCOMPARE(m_view->content(), InlineDetailView::Content::photo);
    QCOMPARE(m_view->photoView()->image().pixel(1, 1), old.pixel(1, 1));
    // but it is not handed out as the new item's picture.
    QVERIFY(!m_view->originalImage());
    QVERIFY(waitForPhoto(m_photos[1]));
}

void tst_InlineDetailView::staleLoadIsDropped()
{
    // A photo slow to decode, then a small one chosen before it has loaded.
    const QString slowPath = m_dir->filePath(QStringLiteral("slow.png"));
    // 24 million pixels of varied colour, so the file takes long to decode.
    QImage big(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < big.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
        for (int x = 0; x < big.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, (x * y) & 255);
    }
    QVERIFY(big.save(slowPath, "PNG", 0));
    const QUrl slow = QUrl::fromLocalFile(slowPath);
    // Captures log lines, so the end of the slow load can be observed.
    LogCapture log;
    // Opening waits for the slow photo to load a first time.
    open({slow, m_photos[0]}, slow);
    // While hidden, the selections below are only queued. Nothing waits on the slow one.
    m_view->hide(); // no waiting for the slow one yet
    // With the cache cleared, the slow photo must be decoded again from its file.
    m_manager->displayCache().clearAll();
    QTest::qWait(50);
    // Only lines logged after this point count.
    log.clear();
    // Selecting the slow photo and then the small one starts the slow load before the small one.
    m_window->selection = slow;
    m_view->selectedImageURLChanged();
    m_window->selection = m_photos[0];
    m_view->selectedImageURLChanged();
    m_view->show();
    QVERIFY(waitForPhoto(m_photos[0]));
    // Once the slow load has finished, the small photo still shows.
    QTRY_VERIFY_WITH_TIMEOUT(log.containsPrefix(QStringLiteral("🖼️ 显示: slow.png")), 20000);
    // Gives the finished slow load time to reach the view if it were going to.
    QTest::qWait(100);
    // The finished slow load did not replace the later selection's photo.
    QCOMPARE(m_view->originalImage()->size(), QSize(400, 300));
}

void tst_InlineDetailView::imageTransformedReloadsKeepingZoom()
{
    open(m_photos, m_photos[1]);
    pinch(m_view->photoView(), 2);
    // Counts every change of the original image.
    QSignalSpy reloaded(m_view.get(), &InlineDetailView::originalImageChanged);

    // The edit of another file changes nothing.
    emit m_manager->imageTransformed(m_photos[2]);
    // Waits long enough for a reload to show up if one were started.
    QTest::qWait(200);
    QCOMPARE(reloaded.count(), 0);

    // The shown file is turned (the manager drops its cached copy), and announced.
    QImage turned(300, 400, QImage::Format_RGB32);
    turned.fill(Qt::darkCyan);
    QVERIFY(turned.save(m_photos[1].toLocalFile()));
    // Without clearing the cache, the reload could get the old picture from memory.
    m_manager->displayCache().clearAll();
    QTest::qWait(20);
    emit m_manager->imageTransformed(m_photos[1]);
    // A single reload for a single announcement.
    QTRY_COMPARE(reloaded.count(), 1);
    QCOMPARE(m_view->originalImage()->size(), QSize(300, 400));
    // A reload of the same file keeps the zoom, unlike paging.
    QCOMPARE(m_view->zoom().totalZoom, 2.0);
}

void tst_InlineDetailView::videoAndUnknownFilesLoadNoImage()
{
    const QString videoPath = m_dir->filePath(QStringLiteral("clip.mp4"));
    const QString otherPath = m_dir->filePath(QStringLiteral("notes.txt"));
    // Empty files: only their extensions matter.
    QFile(videoPath).open(QIODevice::WriteOnly);
    QFile(otherPath).open(QIODevice::WriteOnly);
    const QUrl video = QUrl::fromLocalFile(videoPath), other = QUrl::fromLocalFile(otherPath);
    LogCapture log;
    open({m_photos[0], video, other}, m_photos[0]);
    sendKey(m_view.get(), Qt::Key_Right);
    // A video gets its own pane instead of a picture.
    QCOMPARE(m_view->content(), InlineDetailView::Content::video);
    QVERIFY(m_view->videoPane());
    QVERIFY(!m_view->originalImage());
    // The video shows two toolbar actions.
    QCOMPARE(m_view->toolbarActions().size(), 2);
    sendKey(m_view.get(), Qt::Key_Right);
    // An unknown file stays in the waiting state, with no pane and only the back-to-grid action.
    QCOMPARE(m_view->content(), InlineDetailView::Content::waiting);
    QVERIFY(!m_view->videoPane());
    QCOMPARE(m_view->toolbarActions(), QList<QAction*>{m_view->backToGridAction()});
    // It is still waiting 100 ms later, and no load was ever logged for either file.
    QTest::qWait(100);
    QCOMPARE(m_view->content(), InlineDetailView::Content::waiting);
    QVERIFY(!log.containsPrefix(QStringLiteral("⏳ 即时加载原图: clip.mp4")));
    QVERIFY(!log.containsPrefix(QStringLiteral("⏳ 即时加载原图: notes.txt")));
}

void tst_InlineDetailView::unreadablePhotoShowsTheBrokenState()
{
    const QString path = m_dir->filePath(QStringLiteral("damaged_photo.jpg"));
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // Starts with the JPEG start-of-image marker and then plain text, so the extension and the
    // first bytes suggest a picture that cannot decode.
    damaged.write("\xFF\xD8\xFF\xE0 not a picture");
    damaged.close();
    const QUrl broken = QUrl::fromLocalFile(path);
    open({m_photos[0], broken}, m_photos[0]);
    sendKey(m_view.get(), Qt::Key_Right);
    // As the grid shows it: a warning and the name, not a spinner that never ends.
    QTRY_COMPARE(m_view->content(), InlineDetailView::Content::broken);
    QVERIFY(!m_view->originalImage());
    // The file's name is shown in a visible label.
    const QList<QLabel*> labels = m_view->findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->isVisible() && label->text() == QStringLiteral("damaged_photo.jpg");
    }));
    // Either there is no busy indicator at all, or the first one found is hidden.
    QVERIFY(m_view->findChildren<BusyIndicator*>().isEmpty() ||
            !m_view->findChild<BusyIndicator*>()->isVisible());

    // Paging away from the broken file still loads a photo normally.
    sendKey(m_view.get(), Qt::Key_Left);
    QVERIFY(waitForPhoto(m_photos[0]));
    QCOMPARE(m_view->content(), InlineDetailView::Content::photo);
}

void tst_InlineDetailView::unreadablePhotoSaysWhy_data()
{
    // The translation loaded for the row.
    QTest::addColumn<QString>("language");
    // Each kind of content maps to its own reason text.
    QTest::addColumn<QString>("holds"); // "movie", "progressive" (over the pixel limit), "junk"
    QTest::addColumn<QString>("reason");
    QTest::newRow("en: movie named .jpg")
        << "en"
        << "movie"
        << "This file cannot be read: its content is not a picture.";
    QTest::newRow("zh: movie named .jpg") << "zh_CN"
                                          << "movie"
                                          << "无法读取此文件：其内容不是图片。";
    QTest::newRow("en: progressive JPEG over the limit")
        << "en"
        << "progressive"
        << "This picture cannot be shown: it is a progressive JPEG too large to be decoded within "
           "the memory Orvanta allows.";
    QTest::newRow("zh: progressive JPEG over the limit")
        << "zh_CN"
        << "progressive"
        << "无法显示这张图片：它是渐进式 JPEG，过大，无法在 Orvanta 允许的内存内解码。";
    QTest::newRow("en: damaged JPEG")
        << "en"
        << "junk"
        << "This file cannot be read: its picture data is cut short or corrupt.";
}

void tst_InlineDetailView::unreadablePhotoSaysWhy()
{
    // Under the warning and the name, the viewer says why, in the user's language, as the
    // inspector does.
    QFETCH(QString, language);
    QFETCH(QString, holds);
    QFETCH(QString, reason);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            language + QStringLiteral(".qm")));
    // The translator is installed for the whole application, so the view's texts come out in the
    // row's language.
    QCoreApplication::installTranslator(&translator);
    // Removes the translator however the test ends, including through QSKIP or a failed check, so
    // the next test gets no translation.
    const auto cleanup = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    const QString path = m_dir->filePath(QStringLiteral("unreadable.jpg"));
    // A real video clip, renamed to carry a picture extension.
    if (holds == "movie") {
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("ffmpeg is not installed");
        const QString clip = m_dir->filePath(QStringLiteral("clip.mp4"));
        QVERIFY(MediaFixtures::writeClip(clip, 0.4, QSize(64, 48), 10));
        QVERIFY(QFile::rename(clip, path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A progressive JPEG whose header claims 18000x12000 pixels, past the limit the row is
        // about. Otherwise the same junk bytes as the broken photo above.
        file.write(holds == "progressive" ? HostileFiles::jpegClaiming(QSize(18000, 12000), true)
                                          : QByteArray("\xFF\xD8\xFF\xE0 not a picture"));
    }
    const QUrl url = QUrl::fromLocalFile(path);
    open({m_photos[0], url}, m_photos[0]);
    sendKey(m_view.get(), Qt::Key_Right);
    // The broken state and its reason are polled, since the failure shows up only once the load
    // has been attempted.
    QTRY_COMPARE(m_view->content(), InlineDetailView::Content::broken);
    QVERIFY(!m_view->originalImage());
    QTRY_COMPARE(m_view->brokenReasonLabel()->text(), reason);
    QVERIFY(m_view->brokenReasonLabel()->isVisible());
}

void tst_InlineDetailView::settledPhotoIsDrawnFromAScreenSizedCopy()
{
    open(m_photos, m_photos[0]);
    ZoomableImageView* photo = m_view->photoView();
    // Sharp at fit first, so the pinch below is what makes a new copy.
    QTRY_VERIFY(photo->isSharp());
    pinch(photo, 2);
    // Zoomed, the copy holds only the part on screen, at the screen's size.
    QTRY_VERIFY(photo->isSharp());
    // The copy has the screen's size, 800x600, whatever part of the photo it shows.
    QCOMPARE(photo->screenCopySize(), QSize(800, 600));
    // At fit, 400x300 shows at 2 screen pixels per photo pixel, and zoom 2 makes it 4. The screen
    // then shows 800 / 4 = 200 by 600 / 4 = 150 photo pixels, centred at (100, 75).
    QCOMPARE(photo->screenCopySource(), QRect(100, 75, 200, 150));
    const QImage shot = m_view->grab().toImage();
    const QImage source(m_photos[0].toLocalFile());
    // The screen's centre shows the photo's centre pixel (200, 150).
    QCOMPARE(shot.pixelColor(400, 300).rgb(), source.pixelColor(200, 150).rgb());
}

// A reduced decode replaced by the full picture: at fit the copy made from the reduced one
// stays (it holds every pixel the screen shows); zoomed in, it was stretched, and is made
// again from the full picture.
void tst_InlineDetailView::largerPictureKeepsASharpCopy_data()
{
    QTest::addColumn<double>("zoom");
    QTest::newRow("at fit") << 1.0;
    QTest::newRow("zoomed in") << 4.0;
}

void tst_InlineDetailView::largerPictureKeepsASharpCopy()
{
    QFETCH(double, zoom);
    const QImage full = JpegFixtures::detailedImage(QSize(1600, 1200));
    // The reduced picture is half the full one on each axis.
    const QImage reduced =
        full.scaled(QSize(800, 600), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A bare photo view, without an inline viewer around it.
    ZoomableImageView photo;
    photo.resize(400, 300);
    photo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&photo));
    // The reduced picture comes first, as a reduced decode would.
    photo.setImage(reduced);
    if (zoom > 1)
        pinch(&photo, zoom);
    QTRY_VERIFY(photo.isSharp());
    // Remembered to show that the larger picture keeps the copy's screen size.
    const QSize copySize = photo.screenCopySize();

    // The full picture replaces the reduced one in the same view.
    photo.setLargerImage(full);
    QCOMPARE(photo.image().size(), full.size());
    // At fit the copy from the reduced picture still counts as sharp. Zoomed in, it stops being
    // sharp until it is made again.
    QCOMPARE(photo.isSharp(), zoom == 1.0);
    QTRY_VERIFY(photo.isSharp());
    QCOMPARE(photo.screenCopySize(), copySize);
    // At fit, the whole picture. At zoom 4 the 1600x1200 picture, fitted into 400x300 at a quarter
    // scale, shows one photo pixel per screen pixel: 400x300 of it, centred at (600, 450).
    const QRect shownPart = zoom == 1.0 ? QRect(0, 0, 1600, 1200) : QRect(600, 450, 400, 300);
    QCOMPARE(photo.screenCopySource(), shownPart);
    if (zoom > 1) {
        // Made again from the full picture: 400 x 300 of it on 400 x 300 pixels.
        const QImage shot = photo.grab().toImage();
        // The expected screen, rendered from the full picture by the same region function, in the
        // grab's format.
        const QImage expected = PhotoGeometry::renderRegion(full, shownPart, QSize(400, 300))
                                    .convertToFormat(shot.format());
        QCOMPARE(shot.pixel(200, 150), expected.pixel(200, 150));
    }
}

// An uncached JPEG is first shown from a reduced decode; the full picture follows, and
// zooming to one photo pixel per screen pixel shows the file's own pixels.
void tst_InlineDetailView::largePhotoReachesFullDetailWhenZoomed()
{
    const QString path = m_dir->filePath("large.jpg");
    // Written as a real JPEG file, so it can be decoded first reduced and then in full.
    QVERIFY(MediaFixtures::writeJpeg(path, JpegFixtures::detailedImage(QSize(1600, 1200))));
    const QUrl url = QUrl::fromLocalFile(path);
    open({url}, url);
    // open waits until the full picture is loaded.
    QCOMPARE(m_view->originalImage()->size(), QSize(1600, 1200));
    QCOMPARE(m_view->photoView()->image().size(), QSize(1600, 1200));
    ZoomableImageView* photo = m_view->photoView();
    pinch(photo, 2); // 1600 x 1200 fitted into 800 x 600 is at half size
    QTRY_VERIFY(photo->isSharp());
    const QImage shot = m_view->grab().toImage();
    const QImage source(path);
    // At zoom 2, 1600x1200 is shown at one photo pixel per screen pixel. The screen's 800x600 then
    // shows the photo from (400, 300) on, so each screen point maps to the photo point 400 and 300
    // further on.
    for (const QPoint& p : {QPoint(400, 300), QPoint(401, 300), QPoint(400, 303), QPoint(123, 456)})
        QCOMPARE(QColor(shot.pixel(p)), QColor(source.pixel(p + QPoint(400, 300))));
}

QTEST_MAIN(tst_InlineDetailView)
#include "tst_inlinedetailview.moc"
