/*
 * Fills the inspector with a placeholder panel: a centred symbol, a bold title and a subtitle in
 * the secondary colour, stacked in one column over a drawn panel.
 */
#include "viewer/InspectorEmptyStateView.h"

#include "platform/Icons.h"
#include "viewer/ViewerStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int symbolSize = 36;
} // namespace

InspectorEmptyStateView::InspectorEmptyStateView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 24, 12, 24);
    column->setSpacing(12);
    // The secondary colour is read from the palette once, here, and is used by both the symbol and
    // the subtitle; a later palette change does not recolour them.
    const QColor secondary = ViewerStyle::secondary(palette());

    auto* symbol = new QLabel(this);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::symbol(QStringLiteral("photo.on.rectangle.angled"), symbolSize,
                                    secondary, devicePixelRatioF()));
    column->addWidget(symbol);

    auto* title = new QLabel(tr("Inspector.Empty.Title"), this);
    // Object names let style sheets or tests find these labels.
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setFont(ViewerStyle::font(15, QFont::DemiBold));
    column->addWidget(title);

    auto* subtitle = new QLabel(tr("Inspector.Empty.Subtitle"), this);
    subtitle->setObjectName(QStringLiteral("emptySubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    subtitle->setFont(ViewerStyle::font(12));
    QPalette subtitlePalette = subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, secondary);
    subtitle->setPalette(subtitlePalette);
    column->addWidget(subtitle);
}

void InspectorEmptyStateView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The panel is painted from the current palette on every paint, unlike the colours set once in
    // the constructor.
    ViewerStyle::paintPanel(painter, rect(), 12, ViewerStyle::controlBackground(palette()),
                            ViewerStyle::separator(palette()), 0.5);
}
