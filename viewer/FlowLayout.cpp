#include "viewer/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

FlowLayout::Arrangement FlowLayout::arrange(const QList<QSizeF>& sizes, qreal width, qreal spacing,
                                            qreal rowSpacing)
{
    Arrangement result;
    result.origins.reserve(sizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // The gap in front of the item is not part of the test, and the first item of a
        // row never wraps, however wide it is.
        if (x > 0 && x + size.width() > width) {
            y += rowHeight + rowSpacing;
            x = 0;
            rowHeight = 0;
        }
        const qreal left = x > 0 ? x + spacing : 0;
        result.origins.append(QPointF(left, y));
        rowHeight = std::max(rowHeight, size.height());
        x = left + size.width();
    }
    result.size = QSizeF(width, sizes.isEmpty() ? 0 : y + rowHeight);
    return result;
}

FlowLayout::FlowLayout(qreal spacing, qreal rowSpacing, QWidget* parent)
    : QLayout(parent), m_spacing(spacing), m_rowSpacing(rowSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::insertWidget(int index, QWidget* widget)
{
    const int existing = indexOf(widget);
    if (existing >= 0) {
        if (existing == index)
            return;
        QLayoutItem* item = m_items.takeAt(existing);
        m_items.insert(std::clamp(index, 0, int(m_items.size())), item);
        invalidate();
        return;
    }
    addChildWidget(widget);
    m_items.insert(std::clamp(index, 0, int(m_items.size())), new QWidgetItem(widget));
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

int FlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

QList<QSizeF> FlowLayout::itemSizes() const
{
    QList<QSizeF> sizes;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            sizes.append(QSizeF(item->sizeHint()));
    return sizes;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qreal inner = width - margins.left() - margins.right();
    const Arrangement arrangement = arrange(itemSizes(), inner, m_spacing, m_rowSpacing);
    return int(std::ceil(arrangement.size.height())) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const
{
    // Without a width every item stands in one row.
    const QList<QSizeF> sizes = itemSizes();
    const Arrangement arrangement =
        arrange(sizes, std::numeric_limits<qreal>::infinity(), m_spacing, m_rowSpacing);
    qreal width = 0;
    for (int i = 0; i < sizes.size(); ++i)
        width = std::max(width, arrangement.origins[i].x() + sizes[i].width());
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(width)) + margins.left() + margins.right(),
                 int(std::ceil(arrangement.size.height())) + margins.top() + margins.bottom());
}

QSize FlowLayout::minimumSize() const
{
    // Any width will do: items that do not fit move to further rows, and one wider than the
    // row reaches past its edge.
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : std::as_const(m_items))
        if (!item->isEmpty())
            shown.append(item);
    const QList<QSizeF> sizes = itemSizes();
    const Arrangement arrangement = arrange(sizes, inner.width(), m_spacing, m_rowSpacing);
    for (int i = 0; i < shown.size(); ++i) {
        const QPointF origin = arrangement.origins[i];
        // An item wider than the row is narrowed to it, as far as it can shrink, so that
        // what it shows at its right end stays in sight.
        QSize size = sizes[i].toSize();
        size.setWidth(
            std::max(std::min(size.width(), inner.width()), shown[i]->minimumSize().width()));
        shown[i]->setGeometry(
            QRect(QPoint(inner.x() + qRound(origin.x()), inner.y() + qRound(origin.y())), size));
    }
}
