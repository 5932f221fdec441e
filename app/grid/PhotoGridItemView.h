#pragma once

#include <QStyledItemDelegate>

// The cell of the library listing: a 200 x 200 thumbnail with rounded corners, a spinner on
// the window colour until the thumbnail arrives, the selection border, and the video badge
// and play symbol for videos. No file name and no clicks of its own.
class PhotoGridItemView : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr QSize tileSize{200, 200};

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
