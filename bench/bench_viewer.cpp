// Inline viewer timings with 24-megapixel JPEG photos in a 1600x1000 viewer: paging to a
// neighbour the display cache preloaded, opening an uncached photo, and a repaint while a
// pinch runs and once the zoomed view has settled. The counters give the viewer's own
// screen-sized copy next to the full image the cache holds.
//
// Opening an uncached photo to a sharp picture, measured on 4 cores of a busy machine
// beside djpeg's full decode of the same file: 181 ms against 49 ms (3.7x) when the
// viewer waited for the full decode; 67 ms against 50 ms (1.3x) with the first look
// decoded at the screen's size.
#include "GuiBenchmarkMain.h"
#include "library/DisplayImageCache.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "platform/Paths.h"
#include "viewer/InlineDetailView.h"
#include "viewer/ZoomableImageView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>

namespace {

constexpr QSize kPhotoSize(6000, 4000);
constexpr QSize kViewerSize(1600, 1000);

// A private home and three 24 MP JPEGs with detail, made once per run.
struct Photos {
    QTemporaryDir home;
    QList<QUrl> urls;

    Photos()
    {
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
        orv::setResourceDirectory(home.path() + "/resources");
        QImage image(kPhotoSize, QImage::Format_RGB32);
        for (int i = 0; i < 3; ++i) {
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    line[x] = qRgb((x / 3 + i * 80) & 255, (y / 2) & 255, ((x ^ y) >> 2) & 255);
            }
            const QString path = home.filePath(QStringLiteral("photo%1.jpg").arg(i));
            image.save(path, "JPEG", 90);
            urls << QUrl::fromLocalFile(path);
        }
    }
};

Photos& photos()
{
    static Photos instance;
    return instance;
}

struct Viewer {
    std::unique_ptr<OrvManage> manager;
    std::optional<QUrl> selection;
    bool active = true;
    std::unique_ptr<InlineDetailView> view;
    QString loadedName;

    Viewer()
    {
        OrvManage::Options options;
        options.startUp = OrvManage::StartUp::None;
        manager = std::make_unique<OrvManage>(options);
        manager->listing().setImageURLs(photos().urls);
        selection = photos().urls[0];
        view = std::make_unique<InlineDetailView>(
            *manager, photos().urls,
            Binding<std::optional<QUrl>>{[this] { return selection; },
                                         [this](const std::optional<QUrl>& url) {
                                             selection = url;
                                             view->selectedImageURLChanged();
                                         }},
            bindingTo(active));
        QObject::connect(view.get(), &InlineDetailView::originalImageChanged,
                         [this] { loadedName = selection ? selection->fileName() : QString(); });
        view->resize(kViewerSize);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        waitForPhoto(photos().urls[0]);
        settle();
    }

    // Selects `url` and waits until its picture has been painted.
    void show(const QUrl& url)
    {
        selection = url;
        view->selectedImageURLChanged();
        waitForPhoto(url);
        view->photoView()->repaint();
    }

    void waitForPhoto(const QUrl& url)
    {
        const QString name = url.fileName();
        while (!(view->originalImage() && view->content() == InlineDetailView::Content::photo &&
                 loadedName == name))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }

    void settle()
    {
        while (!view->photoView()->isSharp())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Waits until the manager holds `url` in its display cache.
    void preload(const QUrl& url)
    {
        while (!manager->displayCache().cachedURLs().contains(url))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

void gesture(QWidget* widget, Qt::NativeGestureType type, double value)
{
    QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(800, 500),
                              QPointF(800, 500), QPointF(800, 500), value, QPointF());
    QApplication::sendEvent(widget, &event);
}

// Pages between two photos; `prepare` runs before each step, outside the timing. Each
// step is timed from the selection to the painted photo.
void timePaging(benchmark::State& state, Viewer& viewer, const QUrl& a, const QUrl& b,
                const std::function<void(const QUrl&)>& prepare)
{
    int i = 0;
    for (auto _ : state) {
        const QUrl target = (i++ % 2 == 0) ? b : a;
        prepare(target);
        QElapsedTimer clock;
        clock.start();
        viewer.show(target);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        viewer.settle();
    }
}

void BM_PagingToPreloadedNeighbour(benchmark::State& state)
{
    Viewer viewer;
    viewer.show(photos().urls[0]);
    timePaging(state, viewer, photos().urls[0], photos().urls[1],
               [&viewer](const QUrl& target) { viewer.preload(target); });
}

void BM_OpenUncachedPhoto(benchmark::State& state)
{
    Viewer viewer;
    timePaging(state, viewer, photos().urls[0], photos().urls[2], [&viewer](const QUrl&) {
        viewer.manager->listing().setImageURLs({}); // no neighbour preloads
        viewer.view->setImageURLs(photos().urls);
        viewer.manager->displayCache().clearAll();
        while (!viewer.manager->displayCache().cachedURLs().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    });
}

// An uncached photo from its selection to a sharp picture on screen (what a double click
// in the grid waits for), beside the anchor measured in the same run: djpeg decoding the
// same file in full, as a whole process.
void BM_OpenUncachedPhotoToSharp(benchmark::State& state)
{
    Viewer viewer;
    std::vector<double> anchors;
    int i = 0;
    for (auto _ : state) {
        const QUrl target = photos().urls[(i++ % 2 == 0) ? 2 : 0];
        viewer.manager->listing().setImageURLs({}); // no neighbour preloads
        viewer.view->setImageURLs(photos().urls);
        viewer.manager->displayCache().clearAll();
        while (!viewer.manager->displayCache().cachedURLs().isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 before = viewer.view->photoView()->image().cacheKey();
        QElapsedTimer clock;
        clock.start();
        viewer.selection = target;
        viewer.view->selectedImageURLChanged();
        while (!(viewer.view->photoView()->image().cacheKey() != before &&
                 viewer.view->photoView()->isSharp()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        viewer.waitForPhoto(target);
        viewer.settle();

        QElapsedTimer anchor;
        anchor.start();
        QProcess::execute(
            QStringLiteral("djpeg"),
            {QStringLiteral("-outfile"), QStringLiteral("/dev/null"), target.toLocalFile()});
        anchors.push_back(anchor.nsecsElapsed() / 1e6);
    }
    std::sort(anchors.begin(), anchors.end());
    state.counters["anchor_djpeg_ms"] = anchors[anchors.size() / 2];
}

void BM_RepaintWhilePinching(benchmark::State& state)
{
    Viewer viewer;
    ZoomableImageView* photo = viewer.view->photoView();
    gesture(photo, Qt::BeginNativeGesture, 0);
    double step = 0.01;
    for (auto _ : state) {
        gesture(photo, Qt::ZoomNativeGesture, step);
        if (photo->zoom().shownScale() > 3 || photo->zoom().shownScale() < 0.8)
            step = -step;
        QElapsedTimer clock;
        clock.start();
        photo->repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    gesture(photo, Qt::EndNativeGesture, 0);
    state.counters["copy_MB"] =
        photo->screenCopySize().width() * photo->screenCopySize().height() * 4 / 1e6;
    state.counters["photo_MB"] = photo->image().sizeInBytes() / 1e6;
}

void BM_RepaintSettledZoomed(benchmark::State& state)
{
    Viewer viewer;
    ZoomableImageView* photo = viewer.view->photoView();
    gesture(photo, Qt::BeginNativeGesture, 0);
    gesture(photo, Qt::ZoomNativeGesture, 1.5);
    gesture(photo, Qt::EndNativeGesture, 0);
    viewer.settle();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        photo->repaint();
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.counters["copy_MB"] =
        photo->screenCopySize().width() * photo->screenCopySize().height() * 4 / 1e6;
}

} // namespace

BENCHMARK(BM_PagingToPreloadedNeighbour)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUncachedPhoto)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenUncachedPhotoToSharp)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintWhilePinching)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintSettledZoomed)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runWidgetBenchmarks(argc, argv);
}
