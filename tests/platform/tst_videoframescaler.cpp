/*
 * Tests that VideoFrameScaler turns decoded frames into packed three-byte-per-pixel RGB. layoutFor
 * gives a target's stride and buffer size, scaleInto fills a buffer the caller owns in that
 * layout, and scale returns a QImage of the target size. Flat grey frames in several pixel formats
 * and odd sizes are scaled into a buffer that ends right at a guard page, and every output byte is
 * checked against grey. Flat red frames show which YCbCr matrix the conversion applies, both when
 * the frame names one and when it does not.
 */
#include "platform/decoders/VideoFrameScaler.h"

#include <QColor>
#include <QTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// av_frame_free takes the address of a pointer, so the deleter passes the address of its own copy;
// it frees the frame together with the buffers av_frame_get_buffer attached.
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// A frame of one flat colour: full-range mid-grey luma and neutral chroma, or grey bytes in
// every plane of an RGB or grey format, so every converted pixel is the same grey.
FramePtr greyFrame(QSize size, AVPixelFormat format)
{
    FramePtr frame(av_frame_alloc());
    frame->width = size.width();
    frame->height = size.height();
    frame->format = format;
    // Full range keeps luma 128 at about 128 in RGB instead of being stretched from the 16 to 235
    // scale.
    frame->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Stops at the first null plane: YUV420P has three planes, NV12 two, BGRA one.
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        // Chroma planes are shorter, rounded up: a 4:2:0 frame of 81 rows has 41 chroma rows.
        // Packed RGB planes keep the full height.
        const int rows = plane == 0 || (descriptor->flags & AV_PIX_FMT_FLAG_RGB)
                             ? size.height()
                             : AV_CEIL_RSHIFT(size.height(), descriptor->log2_chroma_h);
        // The first component's depth sets the sample width of every plane, so 10-bit formats are
        // filled with 16-bit samples.
        const int depthBytes = descriptor->comp[0].depth > 8 ? 2 : 1;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = frame->data[plane] + qsizetype(y) * frame->linesize[plane];
            if (depthBytes == 1) {
                // Fills the whole stride, padding included, so any column the scaler reads holds
                // grey.
                std::memset(row, 128, size_t(frame->linesize[plane]));
            } else {
                auto* samples = reinterpret_cast<uint16_t*>(row);
                // Mid-scale for the depth, for example 512 for 10 bits.
                const uint16_t mid = uint16_t(1 << (descriptor->comp[0].depth - 1));
                for (int x = 0; x < frame->linesize[plane] / 2; ++x)
                    samples[x] = mid;
            }
        }
    }
    return frame;
}

// A buffer whose last byte lies right before a page that may not be touched: a write past
// the end stops the process at once instead of damaging whatever came next.
class GuardedBuffer {
public:
    // Rounds the size up to whole pages, maps one page more and places the data so that it ends
    // where the last page begins. That page is then made inaccessible. Example: 4096-byte pages
    // and 5000 bytes give 2 data pages, 12288 bytes mapped, the guard at offset 8192 and the data
    // at offset 3192. If either call fails, data() stays null.
    explicit GuardedBuffer(qsizetype bytes)
    {
        const qsizetype page = sysconf(_SC_PAGESIZE);
        const qsizetype dataPages = (bytes + page - 1) / page;
        m_length = size_t((dataPages + 1) * page);
        void* mapping =
            mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return;
        m_mapping = static_cast<uchar*>(mapping);
        uchar* guard = m_mapping + dataPages * page;
        if (mprotect(guard, size_t(page), PROT_NONE) != 0)
            return;
        m_data = guard - bytes;
    }
    ~GuardedBuffer()
    {
        if (m_mapping)
            munmap(m_mapping, m_length);
    }
    // Not copyable, so the mapping is unmapped only once.
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uchar* data() const { return m_data; }

private:
    uchar* m_mapping = nullptr;
    size_t m_length = 0;
    uchar* m_data = nullptr;
};

} // namespace

// Frames of every shape phones and cameras make, scaled the way thumbnails and posters
// are: libswscale must stay inside the destination it is given.
class tst_VideoFrameScaler : public QObject {
    Q_OBJECT

private slots:
    void staysInsideItsDestination_data();
    void staysInsideItsDestination();
    void refusesEmptyAndOversizedTargets();
    void convertsWithTheFramesMatrix_data();
    void convertsWithTheFramesMatrix();
};

void tst_VideoFrameScaler::staysInsideItsDestination_data()
{
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("target");

    const QList<QSize> shapes{{120, 80},    {121, 81},   {360, 640},   {426, 240},
                              {1080, 1920}, {1280, 720}, {1920, 1080}, {1, 1},
                              {3, 2},       {17, 9},     {641, 479},   {2, 1000}};
    // What H.264, HEVC, VP9 and screen recorders decode to.
    const QList<AVPixelFormat> formats{AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P,
                                       AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_BGRA};
    for (const QSize& shape : shapes) {
        // The frame's own size, as the decoder gives it, and the thumbnail fit within 800.
        QList<QSize> targets{shape};
        // Shapes larger than 800 on a side also get the thumbnail fit, for example 1080x1920
        // becomes 450x800.
        if (shape.width() > 800 || shape.height() > 800)
            targets << shape.scaled(800, 800, Qt::KeepAspectRatio);
        // A third of the size, never below 1: 2x1000 becomes 1x333.
        targets << QSize(std::max(1, shape.width() / 3), std::max(1, shape.height() / 3));
        for (AVPixelFormat format : formats)
            for (const QSize& target : targets)
                QTest::addRow("%dx%d %s to %dx%d", shape.width(), shape.height(),
                              av_get_pix_fmt_name(format), target.width(), target.height())
                    << shape << int(format) << target;
    }
}

void tst_VideoFrameScaler::staysInsideItsDestination()
{
    QFETCH(QSize, frameSize);
    QFETCH(int, format);
    QFETCH(QSize, target);
    const FramePtr frame = greyFrame(frameSize, AVPixelFormat(format));
    QVERIFY(frame);

    const auto layout = orv::VideoFrameScaler::layoutFor(target);
    QVERIFY(layout);
    // Each row needs at least three bytes per pixel. Any bytes beyond that are padding the scaler
    // may leave alone.
    QVERIFY(layout->bytesPerLine >= target.width() * 3);
    // The buffer is exactly bufferBytes long, so the first byte past the layout lies on the guard
    // page.
    GuardedBuffer buffer(layout->bufferBytes);
    QVERIFY(buffer.data());
    // A write past the buffer hits the guard page and ends the test with a crash.
    QVERIFY(orv::VideoFrameScaler::scaleInto(*frame, target, buffer.data(), *layout));

    // The picture's own pixels are all there, in rows of the layout's stride.
    for (int y = 0; y < target.height(); ++y) {
        // Rows start at multiples of the layout's stride, and only each row's pixel bytes are
        // checked.
        const uchar* row = buffer.data() + y * layout->bytesPerLine;
        // A tolerance of 3 allows for rounding in the colour conversion and the filtering.
        const uchar* wrong = std::find_if(row, row + target.width() * 3,
                                          [](uchar byte) { return qAbs(int(byte) - 128) > 3; });
        QVERIFY2(
            wrong == row + target.width() * 3,
            qPrintable(
                QStringLiteral("byte %1 of row %2 is %3").arg(wrong - row).arg(y).arg(*wrong)));
    }

    // The QImage path must agree with the buffer path in size and format.
    const auto image = orv::VideoFrameScaler::scale(*frame, target);
    QVERIFY(image);
    QCOMPARE(image->size(), target);
    QCOMPARE(image->format(), QImage::Format_RGB888);
    // The bottom-right pixel is where the edge handling of odd sizes would show.
    const QColor corner = image->pixelColor(target.width() - 1, target.height() - 1);
    QVERIFY2(qAbs(corner.red() - 128) <= 3 && qAbs(corner.blue() - 128) <= 3,
             qPrintable(corner.name()));
}

void tst_VideoFrameScaler::refusesEmptyAndOversizedTargets()
{
    QVERIFY(!orv::VideoFrameScaler::layoutFor(QSize(0, 10)));
    QVERIFY(!orv::VideoFrameScaler::layoutFor(QSize(10, 0)));
    QVERIFY(!orv::VideoFrameScaler::layoutFor(QSize(-4, 4)));
    // 200000 by 200000 pixels at three bytes each is beyond any buffer size an int can hold.
    QVERIFY(!orv::VideoFrameScaler::layoutFor(QSize(200000, 200000)));
    const FramePtr frame = greyFrame(QSize(16, 16), AV_PIX_FMT_YUV420P);
    // scale refuses an empty target as well, without producing an image.
    QVERIFY(!orv::VideoFrameScaler::scale(*frame, QSize(0, 0)));
}

namespace {

// A flat limited-range 4:2:0 frame of one YCbCr colour.
FramePtr flatFrame(QSize size, AVColorSpace matrix, int y, int cb, int cr)
{
    FramePtr frame(av_frame_alloc());
    frame->width = size.width();
    frame->height = size.height();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->colorspace = matrix;
    frame->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    const int values[3] = {y, cb, cr};
    for (int plane = 0; plane < 3; ++plane) {
        // 4:2:0 chroma has half the rows, rounded up.
        const int rows = plane == 0 ? size.height() : (size.height() + 1) / 2;
        for (int row = 0; row < rows; ++row)
            std::memset(frame->data[plane] + qsizetype(row) * frame->linesize[plane], values[plane],
                        size_t(frame->linesize[plane]));
    }
    return frame;
}

} // namespace

// With no matrix named, the rows expect 720 lines to be read as BT.709, and 240 or 576 lines as
// BT.601. A named matrix wins over the size.
void tst_VideoFrameScaler::convertsWithTheFramesMatrix_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("matrix");
    QTest::addColumn<bool>("encodedBt709"); // else BT.601
    // Pure red, limited range: Y, Cb, Cr under each matrix.
    QTest::newRow("HD naming none is BT.709")
        << QSize(1280, 720) << int(AVCOL_SPC_UNSPECIFIED) << true;
    QTest::newRow("SD naming none is BT.601")
        << QSize(320, 240) << int(AVCOL_SPC_UNSPECIFIED) << false;
    QTest::newRow("576 lines naming none is BT.601")
        << QSize(720, 576) << int(AVCOL_SPC_UNSPECIFIED) << false;
    QTest::newRow("HD naming BT.601") << QSize(1280, 720) << int(AVCOL_SPC_BT470BG) << false;
    QTest::newRow("SD naming BT.709") << QSize(640, 480) << int(AVCOL_SPC_BT709) << true;
}

void tst_VideoFrameScaler::convertsWithTheFramesMatrix()
{
    QFETCH(QSize, size);
    QFETCH(int, matrix);
    QFETCH(bool, encodedBt709);
    // Decoding these values with the other matrix moves the result away from pure red by more than
    // the tolerance of 4.
    const FramePtr frame = encodedBt709 ? flatFrame(size, AVColorSpace(matrix), 63, 102, 240)
                                        : flatFrame(size, AVColorSpace(matrix), 81, 90, 240);
    QVERIFY(frame);
    // A quarter-size target, for example 320x180 from 1280x720, sends the frame through the
    // scaling path. The centre pixel is far from any edge.
    const auto image = orv::VideoFrameScaler::scale(*frame, size / 4);
    QVERIFY(image);
    const QColor centre = image->pixelColor(image->width() / 2, image->height() / 2);
    const auto near = [](int value, int expected) { return std::abs(value - expected) <= 4; };
    QVERIFY2(near(centre.red(), 255) && near(centre.green(), 0) && near(centre.blue(), 0),
             qPrintable(QStringLiteral("(%1, %2, %3)")
                            .arg(centre.red())
                            .arg(centre.green())
                            .arg(centre.blue())));
}

QTEST_GUILESS_MAIN(tst_VideoFrameScaler)
#include "tst_videoframescaler.moc"
