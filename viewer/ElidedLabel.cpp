/*
 * Keeps QLabel's own drawing while the text fits, and draws an elided copy only when the contents
 * rectangle is narrower than the text.
 */
#include "viewer/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // Only the width is replaced, by the ellipsis plus the horizontal margins; QLabel's height is
    // kept.
    size.setWidth(fontMetrics().horizontalAdvance(QChar(0x2026)) + margins.left() +
                  margins.right());
    return size;
}

QString ElidedLabel::shownText() const
{
    // contentsRect excludes the margins, so elision measures against the room the text really has.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
