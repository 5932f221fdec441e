#pragma once

#include "app/sidebar/ProcessingBadge.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <memory>

class QTimer;
class QTreeView;

// Paints every row of the sidebar: section titles, folder rows (symbol, name ending in "…"
// when the row is too narrow, processing badge, favourite star), rating rows (stars and
// count), tag rows (symbol and "<tag>(<count>)", the tag ending in "…" when the row is too
// narrow) and the "No tags" note. The selected row
// draws its text and symbols in the selection's text colour.
//
// It also keeps each ring's animation: a new progress value moves the arc from the value
// shown before to the new one over one second, over and over, until the next value comes;
// only rows on screen are redrawn for it. Folder rows are renamed in a line edit that covers
// the row; the sidebar opens and commits it.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Where the parts of a folder row go.
    struct FolderLayout {
        QRect icon;
        QRect name;
        ProcessingBadge::Look badge;
        ProcessingBadge::Geometry badgeGeometry;
        QRect star; // empty unless the folder is a favourite
    };

    // The view must have its model; the delegate follows the model's progress reports.
    explicit SidebarDelegate(QTreeView* view);
    ~SidebarDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The rename field: a line edit with the "New Name" placeholder over the whole row.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // The field keeps what the user typed while the row's folder reports progress.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // The sidebar hands the typed name to the manager itself, on Return only.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // Only the badge of a folder row has a tooltip: its detail text.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    FolderLayout folderLayout(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // The folder row's layout at its place in the view.
    FolderLayout folderLayout(const QModelIndex& index) const;
    // What a tag row shows: "<tag>(<count>)", the tag cut with "…" where the row is too
    // narrow; the second at the row's place in the view.
    QString tagText(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QString tagText(const QModelIndex& index) const;
    // The share of the circle the row's ring shows at this moment.
    double shownArc(const QModelIndex& index) const;
    bool isRingAnimating(const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // Leaves every key and focus change to the rename field: nothing but Return, which the
    // sidebar handles, ends rename mode.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // The arc of one row's ring: from the value shown before the last new progress to that
    // progress, restarted every animationDuration.
    struct Ring {
        double from = 0;
        double to = 0;
        qint64 start = 0;
    };

    void modelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                          const QList<int>& roles);
    // Rings of folders that appear start at the value they have.
    void followNewRows(const QModelIndex& parent, int first, int last);
    void followProgress(const QModelIndex& index);
    double shownArc(const Ring& ring) const;
    void animate();

    void paintFolder(QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const;
    void paintRating(QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const;
    void paintTag(QPainter* painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const;
    // The row's contents height as its widgets had it: the rename field for folders, the
    // text for ratings and tags.
    int contentHeight(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QTreeView* m_view;
    // Never shown: tells the height of the rename field for the view's font.
    mutable std::unique_ptr<QLineEdit> m_fieldProbe;
    QHash<QPersistentModelIndex, Ring> m_rings;
    QElapsedTimer m_clock;
    QTimer* m_animation;
};
