#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>

// Lays its items out left to right at their size hints and starts a new row below when
// the next item no longer fits the width. An item wider than the width stands alone in its
// row, narrowed to the width as far as its minimum size allows; items of a row are aligned
// at their tops. The
// layout's height follows its width (height-for-width).
class FlowLayout : public QLayout {
public:
    // The row rule on plain sizes. `width` may be infinite (every item in one row). The size
    // is the width itself by the height the rows take; positions are top-left corners.
    struct Arrangement {
        QList<QPointF> origins;
        QSizeF size;
    };
    static Arrangement arrange(const QList<QSizeF>& sizes, qreal width, qreal spacing,
                               qreal rowSpacing);

    // `spacing` between neighbours in a row, `rowSpacing` between rows.
    explicit FlowLayout(qreal spacing = 8, qreal rowSpacing = 8, QWidget* parent = nullptr);
    ~FlowLayout() override;

    qreal horizontalSpacing() const { return m_spacing; }
    qreal rowSpacing() const { return m_rowSpacing; }

    // Puts `widget` at `index` (clamped); a widget already in the layout is moved there.
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSizeF> itemSizes() const;

    qreal m_spacing;
    qreal m_rowSpacing;
    QList<QLayoutItem*> m_items;
};
