#pragma once

#include <QStyledItemDelegate>

// The tile of a search hit: a 180 x 120 thumbnail with rounded corners (a grey placeholder
// with a white spinner until it arrives), the selection border, the video badge and play
// symbol, and the file name below in one line cut in the middle. The similarity is not
// shown. Its clicks are handled by the grid it sits in.
class SearchResultItemView : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr QSize tileSize{180, 120};
    static constexpr int captionSpacing = 8;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The caption's height in the given font, spacing included.
    static int captionHeight(const QFont& font);
    // Where the file name is drawn below a tile: tall enough for the ink of every glyph,
    // the underscore's line included, which some fonts draw below their descent.
    static QRectF captionRect(const QRectF& tile, const QFont& base);
    static QFont captionFont(const QFont& base);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
