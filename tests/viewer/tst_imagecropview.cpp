// The crop editor on real widgets driven with synthesised mouse and key input: its layout,
// the move and resize drags with their clamps and threshold, drawing, reset, cancel and crop.
#include "viewer/CropGeometry.h"
#include "viewer/ImageCropView.h"

#include <QPushButton>
#include <QTest>
#include <cmath>
#include <limits>
#include <memory>

using CropGeometry::ResizeHandle;

namespace {

// One drag in the editor: what is grabbed and where the pointer goes, in widget pixels
// from where it was pressed.
struct Drag {
    // The handle field decides what the press grabs: nullopt presses the crop rectangle's centre
    // and moves it, while a handle presses just outside that handle's circle and resizes.
    std::optional<ResizeHandle> handle; // none: the rectangle itself
    // Every point is an offset from the press position, not from the previous point. The release
    // happens at the last offset, or at the press point itself when the path is empty.
    QList<QPoint> path;
};
using Drags = QList<Drag>;

// Builds a drag with no handle, so perform presses the rectangle's centre.
Drag moveDrag(QList<QPoint> path)
{
    return {std::nullopt, std::move(path)};
}
// Builds a drag that grabs the given handle a few pixels outside the rectangle, where the press
// resizes rather than moves.
Drag handleDrag(ResizeHandle handle, QList<QPoint> path)
{
    return {handle, std::move(path)};
}

// An editor on a white picture of the given size, shown, with what its callbacks got.
struct Editor {
    // The two callbacks capture `this`, so the Editor has to stay where it was built for as long
    // as its view lives. The unique_ptr member already rules out copies, and each Editor is used
    // only as a local.
    explicit Editor(QSize imageSize)
    {
        QImage image(imageSize, QImage::Format_RGB32);
        image.fill(Qt::white);
        view = std::make_unique<ImageCropView>(
            image, [this](const QRectF& rect) { cropped.append(rect); }, [this] { ++cancelled; });
        view->show();
        // Waits for exposure so the layout sizes read by the tests are final. On failure QVERIFY
        // returns from the constructor and the test is already marked as failed.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    CropOverlay* overlay() const { return view->overlay(); }

    // Where a press grabs: the rectangle's centre, or a point of the handle's circle a
    // little outside the rectangle.
    QPoint grabPoint(std::optional<ResizeHandle> handle) const
    {
        // The crop rectangle in overlay pixels, the same space the mouse events use.
        const QRectF crop = overlay()->cropRectInPoints();
        // With no handle the press goes to the centre, which is always inside the rectangle and
        // starts a move.
        if (!handle)
            return crop.center().toPoint();
        // The outward step has, for each axis, the sign of the vector from the rectangle's centre
        // to the handle's centre, scaled to 3 pixels. An axis where the two centres agree within
        // 1e-6 gets 0. So the right handle gets (3, 0) and the top left one gets (-3, -3).
        const QPointF centre = overlay()->handleCentre(*handle);
        QPointF outward = centre - crop.center();
        outward.rx() = std::abs(outward.x()) < 1e-6 ? 0 : std::copysign(3.0, outward.x());
        outward.ry() = std::abs(outward.y()) < 1e-6 ? 0 : std::copysign(3.0, outward.y());
        // Pressing outside the rectangle matters, because inside it a press moves the rectangle
        // even on a handle's circle, as rectangleLiesAboveTheHandles shows.
        return (centre + outward).toPoint();
    }

    // Press, one move per path point, then release, all on the overlay with the left button.
    void perform(const Drag& drag) const
    {
        const QPoint start = grabPoint(drag.handle);
        // A handle on a picture border can lie half outside the overlay. If the grab point is then
        // unreachable, QVERIFY2 only returns from perform, and drags() checks for the failure
        // itself.
        QVERIFY2(overlay()->rect().contains(start), "the grabbed point can be reached");
        QTest::mousePress(overlay(), Qt::LeftButton, {}, start);
        // Each move goes to start plus the offset, so the offsets are absolute displacements and
        // not steps.
        for (const QPoint& offset : drag.path)
            QTest::mouseMove(overlay(), start + offset);
        // Releasing at the last point keeps the release from adding a move back to the press
        // position.
        QTest::mouseRelease(overlay(), Qt::LeftButton, {},
                            start + (drag.path.isEmpty() ? QPoint() : drag.path.last()));
    }

    // Owns the editor. Its callbacks write into the two fields below.
    std::unique_ptr<ImageCropView> view;
    // Each rectangle handed to the crop callback, in call order. Expected to hold at most one
    // entry.
    QList<QRectF> cropped;
    // Counts calls of the cancel callback.
    int cancelled = 0;
};

// Uses an absolute tolerance on each component, which suits crop rectangles whose values lie in
// the range 0 to 1 as fractions of the picture.
bool nearlyEqual(const QRectF& a, const QRectF& b)
{
    const double e = 1e-9;
    return std::abs(a.x() - b.x()) < e && std::abs(a.y() - b.y()) < e &&
           std::abs(a.width() - b.width()) < e && std::abs(a.height() - b.height()) < e;
}

// Prints 12 significant digits, so a failure message shows differences far below the default
// precision.
QString describe(const QRectF& r)
{
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(r.x(), 0, 'g', 12)
        .arg(r.y(), 0, 'g', 12)
        .arg(r.width(), 0, 'g', 12)
        .arg(r.height(), 0, 'g', 12);
}

// 400x300 has ratio 1.33, wider than the 552x500 editing area's 1.10. So it scales by 1.38 to
// 552x414 and touches the left and right sides.
const QSize landscape(400, 300); // fills the editing area's width
// 300x600 has ratio 0.5 and scales to 250x500. That leaves a band of (552 - 250) / 2 = 151 pixels
// on each side.
const QSize portrait(300, 600);  // fills its height, with bands at the sides

} // namespace

// Lets a Drags list be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Drags)

class tst_ImageCropView : public QObject {
    Q_OBJECT

private slots:
    // Each slot with a matching _data slot runs once per row that the _data slot adds.
    void sheetLayout_data();
    void sheetLayout();
    void drags_data();
    void drags();
    void rectangleLiesAboveTheHandles_data();
    void rectangleLiesAboveTheHandles();
    void draggedHandleIsDrawnLarger();
    void drawnRectangleEasesAfterTheRectangle();
    void dimmingCoversOnlyThePicture();
    void resetAfterDrags();
    void buttonsAndKeys_data();
    void buttonsAndKeys();
    void validity_data();
    void validity();
};

// Covers both the picture that fills the width and the one that fills the height.
void tst_ImageCropView::sheetLayout_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::newRow("landscape") << landscape;
    QTest::newRow("portrait") << portrait;
}

void tst_ImageCropView::sheetLayout()
{
    QFETCH(QSize, imageSize);
    Editor editor(imageSize);
    // The editor has a fixed size of 600x700 whatever the picture.
    QCOMPARE(editor.view->size(), QSize(600, 700));
    const QWidget* area = editor.view->editingArea();
    // A margin of 24 pixels on each side leaves 552 pixels of width.
    QCOMPARE(area->width(), 600 - 2 * 24);
    QCOMPARE(area->height(), 500);
    // The overlay covers the whole editing area, so overlay and area coordinates coincide, and the
    // layout checks below can use area->rect().
    QCOMPARE(editor.overlay()->geometry(), area->rect());

    // The picture keeps its aspect ratio, touches two opposite sides and is centred.
    const QRectF frame = editor.overlay()->imageFrame();
    // The frame's aspect ratio equals the picture's to within 1e-9, so the picture is scaled
    // uniformly.
    QVERIFY(std::abs(frame.width() / frame.height() -
                     double(imageSize.width()) / imageSize.height()) < 1e-9);
    // qFuzzyCompare compares relatively, which is enough for sizes in the hundreds of pixels.
    QVERIFY(qFuzzyCompare(frame.width(), qreal(area->width())) ||
            qFuzzyCompare(frame.height(), qreal(area->height())));
    QCOMPARE(frame.center(), QRectF(area->rect()).center());
    // The editor starts with the rectangle inset by a tenth of the picture on every side, in
    // picture fractions.
    QCOMPARE(editor.view->cropRect(), QRectF(0.1, 0.1, 0.8, 0.8));
}

// Each row gives the drags to perform and the result in picture fractions. A pixels column carries
// the parts that depend on frame size. drags() divides those by the frame's width or height and
// adds them.
void tst_ImageCropView::drags_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<Drags>("drags");
    QTest::addColumn<QRectF>("expected");
    // Widget pixels added to the expected x, y, width and height.
    QTest::addColumn<QRectF>("pixels");

    using H = ResizeHandle;
    // Every row starts from the initial crop rectangle.
    const QRectF start(0.1, 0.1, 0.8, 0.8);
    // Each row is built once for each picture shape, with the shape prefixed to its name.
    for (const QSize& size : {landscape, portrait}) {
        const QByteArray tag = size == landscape ? "landscape: " : "portrait: ";
        // Returns the new row, so the remaining columns can be streamed onto it.
        auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(tag + name) << size;
        };

        // These points are at most one pixel from the press on each axis. So the move never starts
        // and the rectangle stays where it was.
        row("move below the threshold")
            << Drags{moveDrag({{1, 1}, {-1, 1}, {1, -1}})} << start << QRectF();
        // Once the pointer is 2 pixels away along x the move starts. It applies the whole 2
        // pixels, not what lies beyond the threshold.
        row("move at the threshold applies the whole offset")
            << Drags{moveDrag({{1, 0}, {2, 0}})} << start << QRectF(2, 0, 0, 0);
        // After moving by (20, 10), going back to within a pixel of the press leaves the rectangle
        // at (20, 10) instead of moving it by (1, 1).
        row("move back within the threshold keeps the last place")
            << Drags{moveDrag({{20, 10}, {1, 1}})} << start << QRectF(20, 10, 0, 0);
        // The move is clamped so the 0.8 by 0.8 rectangle sits flush with the picture's top left
        // corner. Its size stays the same.
        row("move flush top left")
            << Drags{moveDrag({{-2000, -2000}})} << QRectF(0, 0, 0.8, 0.8) << QRectF();
        // Flush at the bottom right: 1 - 0.8 = 0.2 on each axis.
        row("move flush bottom right")
            << Drags{moveDrag({{2000, 2000}})} << QRectF(0.2, 0.2, 0.8, 0.8) << QRectF();
        // A handle drag within one pixel also leaves the rectangle untouched.
        row("resize below the threshold")
            << Drags{handleDrag(H::right, {{1, 1}})} << start << QRectF();
        // The right edge stays at 0.9 and the width stops at the minimum of 0.05. That puts the
        // left edge at 0.85.
        row("left to the right stops at the minimum width")
            << Drags{handleDrag(H::left, {{2000, 0}})} << QRectF(0.85, 0.1, 0.05, 0.8) << QRectF();
        // The rectangle does not flip past its fixed left edge. It shrinks to the minimum width
        // and stays at x 0.1.
        row("right to the left past the left edge")
            << Drags{handleDrag(H::right, {{-2000, 0}})} << QRectF(0.1, 0.1, 0.05, 0.8) << QRectF();
        // Same as the left handle, vertically: the bottom stays at 0.9 and the top stops at 0.85.
        row("top down stops at the minimum height")
            << Drags{handleDrag(H::top, {{0, 2000}})} << QRectF(0.1, 0.85, 0.8, 0.05) << QRectF();
        row("bottom up past the top edge") << Drags{handleDrag(H::bottom, {{0, -2000}})}
                                           << QRectF(0.1, 0.1, 0.8, 0.05) << QRectF();
        // A corner clamps both edges to the picture: the top left goes to (0, 0), and the fixed
        // bottom right at 0.9 gives a size of 0.9.
        row("top left beyond the picture") << Drags{handleDrag(H::topLeft, {{-2000, -2000}})}
                                           << QRectF(0, 0, 0.9, 0.9) << QRectF();
        // The bottom right is clamped to 1, so the size is 1 - 0.1 = 0.9.
        row("bottom right beyond the picture") << Drags{handleDrag(H::bottomRight, {{2000, 2000}})}
                                               << QRectF(0.1, 0.1, 0.9, 0.9) << QRectF();
        // Only the top and the right edges move: y clamps to 0 and the right edge to 1.
        row("top right beyond the picture") << Drags{handleDrag(H::topRight, {{2000, -2000}})}
                                            << QRectF(0.1, 0, 0.9, 0.9) << QRectF();
        // Only the left and the bottom edges move: x clamps to 0 and the bottom to 1.
        row("bottom left beyond the picture") << Drags{handleDrag(H::bottomLeft, {{-2000, 2000}})}
                                              << QRectF(0, 0.1, 0.9, 0.9) << QRectF();
        // The drags run in sequence, each on the rectangle the previous one left. So (0, 0, 0.9,
        // 0.9) grows to the whole picture.
        row("whole picture") << Drags{handleDrag(H::topLeft, {{-2000, -2000}}),
                                      handleDrag(H::bottomRight, {{2000, 2000}})}
                             << QRectF(0, 0, 1, 1) << QRectF();
        // A landscape picture fills the width, so handles on its right border lie half
        // outside the editing area and cannot be grabbed there.
        if (size == portrait)
            row("x at 0.95 is at most 0.05 wide")
                << Drags{moveDrag({{2000, 0}}), handleDrag(H::left, {{2000, 0}}),
                         handleDrag(H::right, {{2000, 0}})}
                << QRectF(0.95, 0.1, 0.05, 0.8) << QRectF();
        // The handle goes to -30 and then to -10 pixels from the press. The result shrinks the
        // height by 10 pixels, not 40, so each move is measured from the drag's start.
        row("offsets follow the start, not the previous change")
            << Drags{handleDrag(H::bottom, {{0, -30}, {0, -10}})} << QRectF(0.1, 0.1, 0.8, 0.8)
            << QRectF(0, 0, 0, -10);
    }
}

void tst_ImageCropView::drags()
{
    QFETCH(QSize, imageSize);
    QFETCH(Drags, drags);
    QFETCH(QRectF, expected);
    QFETCH(QRectF, pixels);

    // A fresh editor per row, so the rows never affect one another.
    Editor editor(imageSize);
    for (const Drag& drag : drags) {
        editor.perform(drag);
        // QVERIFY inside perform only leaves perform. Returning here stops the row from performing
        // more drags and from comparing a rectangle after the failure.
        if (QTest::currentTestFailed())
            return;
    }

    // The frame size turns pixel offsets into fractions. In portrait the frame is 250x500, so the
    // 20 pixels of the threshold row become 20 / 250 = 0.08.
    const QRectF frame = editor.overlay()->imageFrame();
    const QRectF want(expected.x() + pixels.x() / frame.width(),
                      expected.y() + pixels.y() / frame.height(),
                      expected.width() + pixels.width() / frame.width(),
                      expected.height() + pixels.height() / frame.height());
    // Every clamp above must also leave a rectangle that the validity check accepts.
    const QRectF got = editor.view->cropRect();
    QVERIFY2(nearlyEqual(got, want), qPrintable(describe(got) + " != " + describe(want)));
    QVERIFY(CropGeometry::isValidCropRect(got));
    // Every drag ended: idle again, and the last valid rectangle follows the rectangle.
    QVERIFY(!editor.view->state().isDragging);
    QVERIFY(!editor.view->state().resizeHandle);
    // The overlay's last valid rectangle has to match the committed one exactly, not just nearly.
    QCOMPARE(editor.overlay()->lastValidRect(), got);
}

// Lets a ResizeHandle be a data column.
Q_DECLARE_METATYPE(ResizeHandle)

void tst_ImageCropView::rectangleLiesAboveTheHandles_data()
{
    // The handle whose circle is pressed.
    QTest::addColumn<ResizeHandle>("handle");
    // Where on the circle the press lands, in pixels from its centre towards the middle of
    // the crop rectangle: positive inside the rectangle, negative outside it.
    QTest::addColumn<qreal>("inward");
    QTest::addColumn<bool>("resizes"); // else the press moves the rectangle
    // Indexed by the handle's integer value, so this order has to follow the order of the enum's
    // values.
    const char* names[] = {"top left", "top right", "bottom left", "bottom right",
                           "top",      "bottom",    "left",        "right"};
    // Half the handle's size less 1.5 pixels. That is a point just inside the circle's edge, with
    // room for toPoint to round by up to about 0.7 pixels without leaving the circle.
    const qreal rim = CropOverlay::handleSize / 2 - 1.5;
    for (ResizeHandle handle : CropGeometry::allHandles) {
        const char* name = names[int(handle)];
        // Points on a handle's circle that also lie inside the rectangle move it, and only the
        // part outside resizes. These three rows per handle check both sides of that boundary.
        QTest::addRow("%s, inner rim", name) << handle << rim << false;
        QTest::addRow("%s, just inside", name) << handle << qreal(3) << false;
        QTest::addRow("%s, outer rim", name) << handle << -rim << true;
    }
}

void tst_ImageCropView::rectangleLiesAboveTheHandles()
{
    QFETCH(ResizeHandle, handle);
    QFETCH(qreal, inward);
    QFETCH(bool, resizes);
    // The portrait picture has bands at the sides, so every handle, even on the picture's border,
    // lies within the overlay.
    Editor editor(portrait);
    CropOverlay* overlay = editor.overlay();
    const QRectF crop = overlay->cropRectInPoints();
    const QPointF centre = overlay->handleCentre(handle);
    // The sign of each axis of the direction toward the rectangle's centre. An edge handle is
    // level with the centre on one axis, so that component is 0.
    QPointF towards = crop.center() - centre;
    towards.rx() = std::abs(towards.x()) < 1e-6 ? 0 : std::copysign(1.0, towards.x());
    towards.ry() = std::abs(towards.y()) < 1e-6 ? 0 : std::copysign(1.0, towards.y());
    // Dividing by the length makes diagonal handles step along the diagonal too. For the top left
    // handle the direction is (1, 1), so an inward distance of 3 puts the press about 2.12 pixels
    // along each axis.
    const QPointF press = centre + towards * inward / std::hypot(towards.x(), towards.y());
    const QPoint start = press.toPoint();
    const QPointF offset = QPointF(start) - centre;
    // Checked after rounding to whole pixels, because the press uses the rounded point.
    QVERIFY2(std::hypot(offset.x(), offset.y()) <= CropOverlay::handleSize / 2,
             "the press lands on the drawn circle");
    // This confirms each row's premise: the press lands inside the rectangle exactly when it is
    // expected to move rather than resize.
    QCOMPARE(crop.contains(start), !resizes);

    // The drag is well past the threshold on both axes, so it certainly starts.
    const QPoint drag(-20, 30);
    QTest::mousePress(overlay, Qt::LeftButton, {}, start);
    QTest::mouseMove(overlay, start + drag);
    // Checked mid-drag. Only a resize records the handle, and isDragging is set only for a move,
    // not for a resize.
    QCOMPARE(editor.view->state().resizeHandle,
             resizes ? std::optional<ResizeHandle>(handle) : std::nullopt);
    QCOMPARE(editor.view->state().isDragging, !resizes);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, start + drag);

    const QRectF frame = overlay->imageFrame();
    const qreal dx = drag.x() / frame.width();
    const qreal dy = drag.y() / frame.height();
    // The expected rectangle is recomputed with the geometry functions from the pixel drag
    // converted to fractions, so the row needs no hand-worked numbers.
    const QRectF want =
        resizes ? CropGeometry::resizedCropRect(CropGeometry::initialCropRect, handle, dx, dy)
                : CropGeometry::movedCropRect(CropGeometry::initialCropRect, dx, dy);
    const QRectF got = editor.view->cropRect();
    QVERIFY2(nearlyEqual(got, want), qPrintable(describe(got) + " != " + describe(want)));
}

void tst_ImageCropView::draggedHandleIsDrawnLarger()
{
    Editor editor(landscape);
    CropOverlay* overlay = editor.overlay();
    // In landscape the bottom right handle sits at 0.9 of the frame, inside the area, so it can be
    // grabbed.
    const QPoint start = editor.grabPoint(ResizeHandle::bottomRight);
    QTest::mousePress(overlay, Qt::LeftButton, {}, start);
    QTest::mouseMove(overlay, start + QPoint(10, 10));
    QCOMPARE(editor.view->state().resizeHandle, ResizeHandle::bottomRight);
    // The scale animates, so QTRY polls until the dragged handle reaches 1.2.
    QTRY_COMPARE(overlay->handleScale(ResizeHandle::bottomRight), 1.2);
    // Only the dragged handle grows. The others stay at 1.0.
    QCOMPARE(overlay->handleScale(ResizeHandle::topLeft), 1.0);
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, start + QPoint(10, 10));
    // After the release the handle animates back to its normal size.
    QTRY_COMPARE(overlay->handleScale(ResizeHandle::bottomRight), 1.0);
}

void tst_ImageCropView::drawnRectangleEasesAfterTheRectangle()
{
    Editor editor(portrait);
    CropOverlay* overlay = editor.overlay();
    const QPoint start = editor.grabPoint(std::nullopt);
    QTest::mousePress(overlay, Qt::LeftButton, {}, start);
    // A move of 60 pixels left, well past the threshold.
    QTest::mouseMove(overlay, start + QPoint(-60, 0));

    // The rectangle is where the pointer put it; its drawing is on its way there.
    const QRectF frame = overlay->imageFrame();
    // The rectangle the editor holds jumps to the pointer's place at once.
    const QRectF moved =
        CropGeometry::movedCropRect(CropGeometry::initialCropRect, -60 / frame.width(), 0);
    QVERIFY2(nearlyEqual(editor.view->cropRect(), moved),
             qPrintable(describe(editor.view->cropRect())));
    // The drawn rectangle lags behind. Its x lies between the start and the target, and it may
    // still equal the start. Its size already matches, since a move keeps the size.
    const QRectF drawn = overlay->shownCropRect();
    QVERIFY2(drawn.x() <= CropGeometry::initialCropRect.x() && drawn.x() > moved.x(),
             qPrintable(describe(drawn)));
    QCOMPARE(drawn.size(), moved.size());
    // Polls until the easing has brought the drawing onto the rectangle.
    QTRY_VERIFY(nearlyEqual(overlay->shownCropRect(), moved));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, start + QPoint(-60, 0));

    // "重置" draws the start rectangle at once.
    QTest::mouseClick(editor.view->resetButton(), Qt::LeftButton);
    QCOMPARE(overlay->shownCropRect(), CropGeometry::initialCropRect);
}

void tst_ImageCropView::dimmingCoversOnlyThePicture()
{
    Editor editor(portrait);
    QWidget* area = editor.view->editingArea();
    // The grab includes the overlay's dimming, so sampled colours are what is on screen.
    const QImage shot = area->grab().toImage();
    // The grabbed image has device pixels, so logical points are scaled by the ratio before
    // sampling.
    const qreal ratio = shot.devicePixelRatio();
    auto colourAt = [&](QPointF p) { return shot.pixelColor((p * ratio).toPoint()); };

    const QRectF frame = editor.overlay()->imageFrame();
    const QRectF crop = editor.overlay()->cropRectInPoints();
    // A point inside the crop rectangle but off its centre.
    const QColor inside = colourAt(crop.center() + QPointF(crop.width() / 6, crop.height() / 6));
    // Three pixels inside the picture's left edge at mid height. That is outside the crop
    // rectangle, which starts 25 pixels in at 0.1 of the 250-pixel frame.
    const QColor dimmed = colourAt(QPointF(frame.left() + 3, frame.center().y()));
    // Halfway across the band left of the picture, about 75 pixels from the area's left edge.
    const QColor band = colourAt(QPointF(frame.left() / 2, frame.center().y()));
    const QColor window = editor.view->palette().color(QPalette::Window);

    // Inside the crop the white picture shows undimmed.
    QCOMPARE(inside, QColor(Qt::white));
    // White dimmed to half is about 128 in each channel. The test only checks red, with a slack of
    // 2.
    QVERIFY2(std::abs(dimmed.red() - 128) <= 2, qPrintable(dimmed.name()));
    // The band beside the picture shows only the editing area's faint ground.
    QVERIFY2(std::abs(band.red() - window.red() * 0.9) <= 3,
             qPrintable(band.name() + " vs " + window.name()));
}

void tst_ImageCropView::resetAfterDrags()
{
    Editor editor(portrait);
    // A move, then a resize of the bottom right corner, so the rectangle differs in both place and
    // size.
    editor.perform(moveDrag({{-50, 40}}));
    editor.perform(handleDrag(ResizeHandle::bottomRight, {{-60, -90}}));
    QVERIFY(editor.view->cropRect() != QRectF(0.1, 0.1, 0.8, 0.8));
    QTest::mouseClick(editor.view->resetButton(), Qt::LeftButton);
    QCOMPARE(editor.view->cropRect(), QRectF(0.1, 0.1, 0.8, 0.8));
    // Crop after a reset hands over exactly the initial rectangle, and only once.
    QTest::mouseClick(editor.view->cropButton(), Qt::LeftButton);
    QCOMPARE(editor.cropped, QList<QRectF>{QRectF(0.1, 0.1, 0.8, 0.8)});
}

// Each row names one way to finish the editor, with whether it crops or cancels. Row names give
// the buttons by their own labels.
void tst_ImageCropView::buttonsAndKeys_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("crops");
    QTest::newRow("裁切 with nothing dragged") << "crop button" << true;
    QTest::newRow("Ctrl+Return") << "ctrl+return" << true;
    QTest::newRow("Ctrl+Enter") << "ctrl+enter" << true;
    QTest::newRow("取消") << "cancel button" << false;
    QTest::newRow("Ctrl+Escape") << "ctrl+escape" << false;
    QTest::newRow("Escape") << "escape" << false;
    QTest::newRow("closing the window") << "close" << false;
}

// Every action finishes the editor in exactly one way: crop or cancel.
void tst_ImageCropView::buttonsAndKeys()
{
    QFETCH(QString, action);
    QFETCH(bool, crops);
    Editor editor(landscape);
    ImageCropView* view = editor.view.get();
    // Key clicks reach only an active window, so the view is activated and the test waits for it.
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));

    // Each action string picks one input. Keypad Enter is sent with KeypadModifier, as a keypad
    // would send it.
    if (action == "crop button")
        QTest::mouseClick(view->cropButton(), Qt::LeftButton);
    else if (action == "cancel button")
        QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
    else if (action == "ctrl+return")
        QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
    else if (action == "ctrl+enter")
        QTest::keyClick(view, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    else if (action == "ctrl+escape")
        QTest::keyClick(view, Qt::Key_Escape, Qt::ControlModifier);
    else if (action == "escape")
        QTest::keyClick(view, Qt::Key_Escape);
    else if (action == "close")
        view->close();

    // A crop reports the untouched initial rectangle once. Any other action reports none.
    QCOMPARE(editor.cropped, crops ? QList<QRectF>{QRectF(0.1, 0.1, 0.8, 0.8)} : QList<QRectF>{});
    // Cancelling, including closing the window, calls the cancel callback exactly once, and a crop
    // calls it never.
    QCOMPARE(editor.cancelled, crops ? 0 : 1);
    // The editor leaves closing to whoever presented it.
    QVERIFY(action == "close" || view->isVisible());
}

void tst_ImageCropView::validity_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<bool>("valid");
    QTest::newRow("start") << QRectF(0.1, 0.1, 0.8, 0.8) << true;
    QTest::newRow("whole picture") << QRectF(0, 0, 1, 1) << true;
    QTest::newRow("minimum size") << QRectF(0.95, 0.95, 0.05, 0.05) << true;
    QTest::newRow("within the size tolerance") << QRectF(0.2, 0.2, 0.049, 0.049) << true;
    QTest::newRow("too narrow") << QRectF(0.2, 0.2, 0.0489, 0.5) << false;
    QTest::newRow("too low") << QRectF(0.2, 0.2, 0.5, 0.0489) << false;
    QTest::newRow("within the tolerance of the top left")
        << QRectF(-0.001, -0.001, 0.5, 0.5) << true;
    QTest::newRow("within the tolerance of the bottom right")
        << QRectF(0.5, 0.5, 0.5005, 0.5005) << true;
    QTest::newRow("left of the picture") << QRectF(-0.0011, 0, 0.5, 0.5) << false;
    QTest::newRow("above the picture") << QRectF(0, -0.0011, 0.5, 0.5) << false;
    QTest::newRow("past the right edge") << QRectF(0.5, 0, 0.5011, 0.5) << false;
    QTest::newRow("past the bottom edge") << QRectF(0, 0.5, 0.5, 0.5011) << false;
    QTest::newRow("not a number") << QRectF(nan, 0.1, 0.5, 0.5) << false;
    QTest::newRow("infinite height") << QRectF(0.1, 0.1, 0.5, inf) << false;
}

void tst_ImageCropView::validity()
{
    QFETCH(QRectF, rect);
    QFETCH(bool, valid);
    // Calls the free function directly, without an editor.
    QCOMPARE(CropGeometry::isValidCropRect(rect), valid);
}

QTEST_MAIN(tst_ImageCropView)
#include "tst_imagecropview.moc"
