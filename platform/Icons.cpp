/*
 * Gives the program's symbols as pixmaps and icons. Each name is first looked up as an SVG file
 * under the resource directory; a few circle, triangle, arrow and chevron glyphs are drawn with
 * QPainter when no file is found. symbol() renders one name at one size, colour and pixel ratio,
 * and keeps each result in a static cache keyed on all four. The icon() overloads and deferred()
 * wrap a builder in DeferredIconEngine, so no pixmap is made until Qt first paints, measures or
 * lists the icon. The builder runs once, and its icon is shared by every clone of the engine.
 */
#include "platform/Icons.h"

#include "platform/Paths.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSvgRenderer>
#include <memory>
#include <mutex>
#include <optional>

namespace Icons {

namespace {

QByteArray svgSource(const QString& name)
{
    static QHash<QString, QByteArray> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    QFile file(orv::resourceDirectory() + QStringLiteral("/icons/") + name +
               QStringLiteral(".svg"));
    // A missing or unreadable file gives an empty array. It is cached like any other, so later
    // lookups of the same name never open the file again.
    const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    cache.insert(name, source);
    return source;
}

// Hands every question to the icon it builds on the first one. Copies of the icon share
// what was built. The first question may come from two threads at once: Qt's file dialog
// asks for the style's folder and file icons on a thread of its own while the GUI thread
// draws them.
class DeferredIconEngine final : public QIconEngine {
public:
    // Shared by an engine and all its clones. once makes sure make runs a single time, even when
    // two threads ask at once, and icon holds what it returned.
    struct Built {
        std::function<QIcon()> make;
        // Whether the made icon will be null, when that is known without making it.
        std::optional<bool> null;
        std::once_flag once;
        std::optional<QIcon> icon;
    };

    explicit DeferredIconEngine(std::shared_ptr<Built> built) : m_built(std::move(built)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        // Qt passes a size in device pixels, and dividing by the scale gives the logical size
        // QIcon::pixmap expects: 64x64 at scale 2 asks for a 32x32 icon at ratio 2.
        return icon().pixmap(size / scale, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    // Asked by buttons laying themselves out, long before they draw.
    bool isNull() override { return m_built->null ? *m_built->null : icon().isNull(); }
    QString key() const override { return QStringLiteral("deferred"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(m_built); }

private:
    const QIcon& icon()
    {
        Built& built = *m_built;
        // A second caller waits until the first builder returns, so both get the same icon. icon
        // is always set by then, so dereferencing it is valid.
        std::call_once(built.once, [&built] { built.icon = built.make(); });
        return *built.icon;
    }

    std::shared_ptr<Built> m_built;
};

// The symbols drawn in code rather than read from a file: filled circles and a triangle
// with their mark cut out, which keep their exact look at any size in any colour.
bool isPainted(const QString& name)
{
    static const QStringList painted{QStringLiteral("arrow.down.circle.fill"),
                                     QStringLiteral("info.circle.fill"),
                                     QStringLiteral("xmark.circle.fill"),
                                     QStringLiteral("exclamationmark.triangle.fill"),
                                     QStringLiteral("arrow.right"),
                                     QStringLiteral("chevron.up"),
                                     QStringLiteral("chevron.down")};
    return painted.contains(name);
}

void drawGlyph(QPainter& p, const QString& symbol, const QColor& color, qreal s)
{
    // Every length is a fraction of s, the side in device-independent pixels. For s = 16 the
    // stroke is 1.76 and the circle's box spans 0.96 to 15.04.
    const qreal stroke = s * 0.11;
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QRectF box(s * 0.06, s * 0.06, s * 0.88, s * 0.88);

    if (symbol.endsWith(QLatin1String(".circle.fill"))) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(box);
        // The inner mark is cut out of the filled circle.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Under Clear only the pen's shape matters, since it erases whatever it covers; the colour
        // only needs to be opaque.
        pen.setColor(Qt::black);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal c = s / 2;
        if (symbol == QLatin1String("arrow.down.circle.fill")) {
            p.drawLine(QPointF(c, s * 0.27), QPointF(c, s * 0.70));
            p.drawPolyline(QPolygonF{{s * 0.32, s * 0.53}, {c, s * 0.71}, {s * 0.68, s * 0.53}});
        } else if (symbol == QLatin1String("info.circle.fill")) {
            p.drawLine(QPointF(c, s * 0.45), QPointF(c, s * 0.72));
            p.drawPoint(QPointF(c, s * 0.30));
        } else if (symbol == QLatin1String("xmark.circle.fill")) {
            p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
            p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
        }
        return;
    }
    if (symbol == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.08);
        triangle.lineTo(s * 0.95, s * 0.90);
        triangle.lineTo(s * 0.05, s * 0.90);
        triangle.closeSubpath();
        // A thinner round pen traces the filled triangle so its corners come out rounded.
        p.setPen(QPen(color, stroke * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(triangle);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        pen.setColor(Qt::black);
        p.setPen(pen);
        p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
        p.drawPoint(QPointF(s / 2, s * 0.77));
        return;
    }
    // The remaining symbols are open strokes in the colour itself, with no cut-out.
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (symbol == QLatin1String("arrow.right")) {
        p.drawLine(QPointF(s * 0.15, s / 2), QPointF(s * 0.85, s / 2));
        p.drawPolyline(QPolygonF{{s * 0.55, s * 0.22}, {s * 0.85, s / 2}, {s * 0.55, s * 0.78}});
    } else if (symbol == QLatin1String("chevron.down")) {
        p.drawPolyline(QPolygonF{{s * 0.2, s * 0.35}, {s / 2, s * 0.65}, {s * 0.8, s * 0.35}});
    } else if (symbol == QLatin1String("chevron.up")) {
        p.drawPolyline(QPolygonF{{s * 0.2, s * 0.65}, {s / 2, s * 0.35}, {s * 0.8, s * 0.65}});
    }
}

QPixmap paintedSymbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    // The pixmap holds size times ratio device pixels, and its ratio keeps painting in logical
    // units. At size 16 and ratio 2, drawGlyph works on a 16-unit grid over 32x32 pixels.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawGlyph(painter, name, color, size);
    return pixmap;
}

} // namespace

QPixmap symbol(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    // The colour is keyed with its alpha, since two colours that differ only in alpha draw
    // differently. For example, "info.circle.fill|#ff000000|16|2".
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(name, color.name(QColor::HexArgb))
                            .arg(size)
                            .arg(devicePixelRatio);
    // Nothing is ever removed, so each combination asked for stays for the life of the program.
    static QHash<QString, QPixmap> cache;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;

    QByteArray source = svgSource(name);
    if (source.isEmpty()) {
        // With neither a file nor a drawn glyph the result is a null pixmap, and it is not cached.
        if (!isPainted(name))
            return {};
        const QPixmap pixmap = paintedSymbol(name, size, color, devicePixelRatio);
        cache.insert(key, pixmap);
        return pixmap;
    }
    // The SVG takes its ink from currentColor. The colour is substituted without alpha, which is
    // applied as painter opacity below.
    source.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(source);
    // The pixmap is painted at its full device size before the ratio is set, so the renderer fills
    // every one of the `pixels` device pixels.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

namespace {

// null says whether the built icon will be null when that is known ahead of time. nullopt makes
// isNull() build the icon to find out.
QIcon deferredIcon(std::function<QIcon()> make, std::optional<bool> null)
{
    auto built = std::make_shared<DeferredIconEngine::Built>();
    built->make = std::move(make);
    built->null = null;
    return QIcon(new DeferredIconEngine(std::move(built)));
}

bool isKnown(const QString& name)
{
    // Reading the SVG here fills svgSource's cache when the icon is created, even though drawing
    // waits.
    return isPainted(name) || !svgSource(name).isEmpty();
}

} // namespace

// Symbol icons are drawn when first shown: most sit in menus and windows that a start
// never opens.
QIcon icon(const QString& name)
{
    // The colours are taken from the palette at this call and captured. A later palette change
    // does not reach icons already made.
    const QPalette palette = QGuiApplication::palette();
    const QColor normal = palette.color(QPalette::ButtonText);
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::ButtonText);
    return deferredIcon(
        [name, normal, disabled] {
            QIcon result;
            // Three sizes at ratio 1, each in both the normal and the disabled colour, from which
            // QIcon picks the nearest.
            for (int size : {16, 24, 32}) {
                result.addPixmap(symbol(name, size, normal), QIcon::Normal);
                result.addPixmap(symbol(name, size, disabled), QIcon::Disabled);
            }
            return result;
        },
        !isKnown(name));
}

QIcon icon(const QString& name, const QColor& color, int size)
{
    return deferredIcon(
        [name, color, size] {
            QIcon result;
            // The same logical size at ratios 1 and 2, so a double-density screen gets a sharp
            // pixmap.
            result.addPixmap(symbol(name, size, color, 1.0));
            result.addPixmap(symbol(name, size, color, 2.0));
            return result;
        },
        !isKnown(name));
}

QIcon deferred(std::function<QIcon()> make)
{
    // Nothing is known in advance here, so asking whether the icon is null builds it.
    return deferredIcon(std::move(make), std::nullopt);
}

} // namespace Icons
