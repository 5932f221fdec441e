// Icons::deferred: an icon made on first use that answers as the made icon does; the
// symbol icons, made that way, with the pictures and colours of the moment they were asked for.

#include "platform/Icons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// An icon with a different picture per size and mode, so that a wrong choice shows.
QIcon sampleIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32}) {
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            QPixmap pixmap(size, size);
            pixmap.fill(QColor::fromHsv(size * 7, mode == QIcon::Normal ? 255 : 40, 200));
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

} // namespace

class tst_Icons : public QObject {
    Q_OBJECT

private slots:
    void deferredIsMadeOnceOnFirstUse();
    void deferredIsMadeOnceWhenTwoThreadsAskFirst();
    void deferredAnswersAsTheMadeIcon_data();
    void deferredAnswersAsTheMadeIcon();
    void symbolIconsDrawWhatTheSymbolIs_data();
    void symbolIconsDrawWhatTheSymbolIs();
};

void tst_Icons::deferredIsMadeOnceOnFirstUse()
{
    int made = 0;
    const QIcon icon = Icons::deferred([&made] {
        ++made;
        return sampleIcon();
    });
    QIcon copy = icon;
    QCOMPARE(made, 0);
    QVERIFY(!copy.pixmap(QSize(16, 16)).isNull());
    QVERIFY(!icon.pixmap(QSize(24, 24), QIcon::Disabled).isNull());
    QVERIFY(!icon.isNull());
    QCOMPARE(made, 1);
    QVERIFY(Icons::deferred([] { return QIcon(); }).isNull());
}

// Qt's file dialog asks for the style's folder and file icons on a thread of its own while
// the GUI thread draws the same icons: the first questions from both threads build it once.
void tst_Icons::deferredIsMadeOnceWhenTwoThreadsAskFirst()
{
    const QIcon made = sampleIcon();
    std::atomic<int> making{0};
    const QIcon icon = Icons::deferred([&] {
        ++making;
        // Long enough that the other thread asks while this one builds.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return made;
    });
    std::atomic<bool> go{false};
    std::atomic<int> nonNull{0};
    auto ask = [&go, &nonNull, copy = icon] {
        while (!go.load())
            std::this_thread::yield();
        if (!copy.isNull())
            ++nonNull;
    };
    std::thread first(ask);
    std::thread second(ask);
    go = true;
    first.join();
    second.join();
    QCOMPARE(making.load(), 1);
    QCOMPARE(nonNull.load(), 2);
    QCOMPARE(icon.availableSizes(), made.availableSizes());
}

void tst_Icons::deferredAnswersAsTheMadeIcon_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QIcon::Mode>("mode");
    QTest::addColumn<qreal>("devicePixelRatio");
    for (const QSize size : {QSize(16, 16), QSize(20, 20), QSize(24, 24), QSize(48, 48)}) {
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
            for (qreal ratio : {1.0, 2.0})
                QTest::addRow("%dpx mode %d at %gx", size.width(), int(mode), ratio)
                    << size << mode << ratio;
        }
    }
}

void tst_Icons::deferredAnswersAsTheMadeIcon()
{
    QFETCH(QSize, size);
    QFETCH(QIcon::Mode, mode);
    QFETCH(qreal, devicePixelRatio);
    const QIcon made = sampleIcon();
    const QIcon deferred = Icons::deferred(sampleIcon);
    QCOMPARE(deferred.actualSize(size, mode), made.actualSize(size, mode));
    QCOMPARE(deferred.availableSizes(mode), made.availableSizes(mode));
    const QPixmap expected = made.pixmap(size, devicePixelRatio, mode);
    const QPixmap actual = deferred.pixmap(size, devicePixelRatio, mode);
    QCOMPARE(actual.devicePixelRatio(), expected.devicePixelRatio());
    QCOMPARE(actual.toImage(), expected.toImage());

    // Painted into the same rectangle, both leave the same pixels.
    QImage paintedMade(64, 64, QImage::Format_ARGB32_Premultiplied);
    paintedMade.setDevicePixelRatio(devicePixelRatio);
    paintedMade.fill(Qt::transparent);
    QImage paintedDeferred = paintedMade;
    {
        QPainter painter(&paintedMade);
        made.paint(&painter, QRect(QPoint(2, 3), size), Qt::AlignCenter, mode);
    }
    {
        QPainter painter(&paintedDeferred);
        deferred.paint(&painter, QRect(QPoint(2, 3), size), Qt::AlignCenter, mode);
    }
    QCOMPARE(paintedDeferred, paintedMade);
}

void tst_Icons::symbolIconsDrawWhatTheSymbolIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::newRow("read from its file") << QStringLiteral("folder") << true;
    QTest::newRow("drawn in code") << QStringLiteral("chevron.up") << true;
    QTest::newRow("unknown") << QStringLiteral("no.such.symbol") << false;
}

// Both icon kinds are null exactly for unknown symbols, and draw the symbol in the palette's
// colours of the moment they were made, a later palette notwithstanding.
void tst_Icons::symbolIconsDrawWhatTheSymbolIs()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    const QPalette original = QGuiApplication::palette();
    const QColor normal = original.color(QPalette::ButtonText);
    const QColor disabled = original.color(QPalette::Disabled, QPalette::ButtonText);
    const QColor tint(200, 40, 90);
    const QIcon toolbar = Icons::icon(name);
    const QIcon tinted = Icons::icon(name, tint, 20);
    QCOMPARE(toolbar.isNull(), !known);
    QCOMPARE(tinted.isNull(), !known);

    QPalette changed = original;
    changed.setColor(QPalette::ButtonText, Qt::green);
    changed.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::blue);
    QGuiApplication::setPalette(changed);
    const auto restore = qScopeGuard([&] { QGuiApplication::setPalette(original); });
    if (!known)
        return;
    for (int size : {16, 24, 32}) {
        QCOMPARE(toolbar.pixmap(QSize(size, size), 1.0, QIcon::Normal).toImage(),
                 Icons::symbol(name, size, normal).toImage());
        QCOMPARE(toolbar.pixmap(QSize(size, size), 1.0, QIcon::Disabled).toImage(),
                 Icons::symbol(name, size, disabled).toImage());
    }
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = tinted.pixmap(QSize(20, 20), ratio);
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        QCOMPARE(pixmap.toImage(), Icons::symbol(name, 20, tint, ratio).toImage());
    }
}

QTEST_MAIN(tst_Icons)
#include "tst_icons.moc"
