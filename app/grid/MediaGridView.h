#pragma once

#include <QListView>
#include <QSet>
#include <QUrl>
#include <optional>

class MainWindowState;
class MediaGridModel;
class QPropertyAnimation;

// The scrolling grid of tiles inside the media grid: adaptive columns of at least 200
// pixels with 16 between them, click and Ctrl-click selection, double click to open the
// viewer, arrow keys that move a single selection and scroll it to the middle. The
// selection and the focus target belong to the window; the grid writes them.
//
// The keyboard acts on the current item, the selected tile last clicked or moved to, which
// carries a focus mark while the grid has the focus: Return and Enter open it as a double
// click does, and the Menu key and Shift+F10 open its context menu at the tile. With nothing
// of the grid selected the mark stands on the first tile, where the arrow keys start from,
// so that it shows when the grid is reached by Tab.
class MediaGridView : public QListView {
    Q_OBJECT

public:
    enum class ArrowKey { left, right, up, down };

    // `tileSize` is the tile's drawn size, `rowSpacing` the space between rows.
    MediaGridView(MainWindowState& state, QSize tileSize, int extraRowHeight, int rowSpacing,
                  QWidget* parent = nullptr);

    void setGridModel(MediaGridModel* model);

    int computedColumnsCount() const { return m_columns; }
    // Columns that fit a scrolling area of `width` pixels: (width + 16) / 216, at least 1.
    static int columnCountForWidth(int width);
    void updateColumnCount(int width);

    // The click action; Ctrl adds or removes the URL, anything else selects only it.
    void toggleOrSelect(const QUrl& url, Qt::KeyboardModifiers modifiers);
    // The double-click action.
    void openInlineViewer(const QUrl& url);
    // Moves the single selection by an arrow key; false when there is nothing to move to.
    bool navigateSelection(ArrowKey key);

    // The selected item the keyboard acts on: the one last clicked or moved to while it
    // stays selected and shown, else the first selected item in the grid's order.
    std::optional<QUrl> currentItem() const;

    // The tile that carries the focus mark: the current item, else the first tile; none for
    // an empty grid.
    std::optional<QUrl> focusTile() const;

    // The row an arrow key moves to in `list`, or none for an empty list. When no selected
    // URL is in the list the move starts from the first row.
    static std::optional<int> navigationTarget(const QList<QUrl>& list, const QSet<QUrl>& selection,
                                               ArrowKey key, int columns);

    // The tile's area inside a cell of the grid; clicks outside it hit nothing.
    QRect tileRect(const QRect& cellRect) const;
    QRect hitRect(const QRect& cellRect) const;
    // The URL under a viewport point, when the point is on a tile.
    std::optional<QUrl> urlAt(const QPoint& viewportPoint) const;
    bool isRowVisible(int row) const;

    // Tiles waiting for a thumbnail call this while drawn, to keep their spinners turning.
    void noteSpinnerPainted() { m_spinnerPainted = true; }
    // Whether some drawn tile still waits for its thumbnail.
    bool isSpinning() const;

    // The scroll to the middle after an arrow key is animated; tests wait for it.
    bool isScrollAnimating() const;

signals:
    void contextMenuRequested(const QUrl& url, const QPoint& globalPosition);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scrollToCentre(int row);
    void relayoutGrid();
    void setCurrentUrl(const QUrl& url);
    // Opens the current item's context menu at its tile; false when nothing is selected.
    bool openKeyboardContextMenu();
    void paintFocusMark();

    MainWindowState& m_state;
    MediaGridModel* m_model = nullptr;
    QSize m_tileSize;
    int m_extraRowHeight;
    int m_rowSpacing;
    int m_columns = 1;
    std::optional<QUrl> m_currentUrl;
    bool m_spinnerPainted = false;
    QTimer* m_spinnerTimer;
    QPropertyAnimation* m_scrollAnimation;
};
