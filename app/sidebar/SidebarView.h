#pragma once

#include "app/FocusState.h"
#include "app/sidebar/RecursiveFolderView.h"
#include "app/sidebar/SidebarRow.h"
#include "library/Folder.h"
#include "library/LibraryFilter.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class FolderItemView;
class OrvManage;
class QFileDialog;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class SidebarRatingRow;
class SidebarTagRow;

// The first column of the main window: favourite folders, the library's folder trees, the
// five ratings and all tags, with their counts. The one selected entry, a sidebar selection
// string, becomes the library manager's folder, tag or rating filter; filter changes made
// elsewhere come back into the selection. The button at the top adds folders.
//
// Embedding: construct it with the window's library manager and put it in the first
// column, then hand it the window's focus state:
//     auto* sidebar = new SidebarView(&orvManager, splitter);
//     sidebar->bindFocus(state.focusedField());
// The list takes the keyboard focus when the state becomes `sidebar`, and sets the state to
// `sidebar` when it gains the focus itself. setFocus() on the view focuses the list.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    enum class Section { favorites, library, ratings, tags };
    // Asks the user for folders; an empty list when nothing was chosen.
    using FolderPicker = std::function<QList<QUrl>(QWidget* parent)>;

    static constexpr int minimumWidth = 200;
    static constexpr int idealWidth = 230;

    explicit SidebarView(OrvManage* manager, QWidget* parent = nullptr);
    ~SidebarView() override;

    void bindFocus(FocusState& focusedField);

    const std::optional<QString>& selection() const { return m_selection; }
    // Selects the entry; a real change shows it in the list and applies it as the filter.
    void setSelection(const std::optional<QString>& selection);
    // Turns a selection string into the manager's filters: a known tag first, then
    // "rating-n", then a folder identity (none clears all three filters).
    void applySidebarSelection(const std::optional<QString>& selection);

    // Replaces the folder panel, for tests.
    void setFolderPicker(FolderPicker picker);
    // The folder panel: folders only, several at once, opened in `startDirectory`.
    static QFileDialog* createFolderPanel(QWidget* parent, const QString& startDirectory = {});
    // Runs the folder panel modally; the chosen folders in the panel's order.
    static QList<QUrl> chooseFoldersWithPanel(QWidget* parent, const QString& startDirectory);
    // Where the panel opens: the folder added last, else the user's Pictures folder, else
    // the home folder; never the folder the program was started from.
    static QString folderPanelStartDirectory(const QList<Folder>& libraryFolders);
    // Asks for folders and adds each to the library, in the order chosen.
    void addFolders();

    QTreeWidget* list() const { return m_list; }
    QToolButton* addFolderButton() const { return m_addButton; }
    QTreeWidgetItem* sectionItem(Section section) const;
    // The first row carrying the selection string, or null.
    QTreeWidgetItem* itemForSelection(const QString& selection) const;
    FolderItemView* folderRow(const QString& selection) const;
    SidebarRatingRow* ratingRow(int rating) const;
    SidebarTagRow* tagRow(const QString& tag) const;
    // The "No tags" note while there are no tags, else null.
    QTreeWidgetItem* noTagsItem() const { return m_noTags; }
    // The root views of the library section, in the library's order.
    const RecursiveFolderView::List& libraryViews() const { return m_libraryViews; }

    QSize sizeHint() const override;

signals:
    void selectionChanged(const std::optional<QString>& selection);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* addSection(const QString& title);
    void rebuildFavorites();
    void rebuildLibrary();
    void rebuildTags();
    void scheduleCountRefresh();
    void refreshCounts();

    // Mirrors a change of the manager's filter into the selection.
    void syncSelectionFromFilter(const LibraryFilter& previous);
    void syncSelectionFromKind(LibraryFilter::Kind kind);
    void syncSelectionFromFolder();
    void syncSelectionFromTag();
    void syncSelectionFromRating();
    // A selected folder row follows its folder to its new name.
    void followRenamedFolder(const QUrl& oldURL, const QUrl& newURL);
    // Once the folder lists have settled, a selected folder row that is gone is unselected.
    void scheduleSelectionCheck();
    void dropVanishedFolderSelection();

    void listSelectionChanged();
    void showSelectionInList();
    bool showContextMenu(QTreeWidgetItem* item, const QPoint& globalPos);
    RecursiveFolderView::Context folderContext();

    OrvManage& m_manager;
    std::optional<QString> m_selection;
    FolderPicker m_picker;
    QPointer<FocusState> m_focusedField;

    QTreeWidget* m_list;
    QToolButton* m_addButton;
    QTreeWidgetItem* m_favoritesSection;
    QTreeWidgetItem* m_librarySection;
    QTreeWidgetItem* m_ratingsSection;
    QTreeWidgetItem* m_tagsSection;
    QTreeWidgetItem* m_noTags = nullptr;
    QList<SidebarRatingRow*> m_ratingRows;
    QStringList m_shownTags;
    QSet<QString> m_expanded;
    RecursiveFolderView::List m_favoriteViews;
    RecursiveFolderView::List m_libraryViews;
    QTimer* m_countTimer;
    QPointer<SidebarRow> m_highlighted;
    // Set while the sidebar itself changes the list, whose selection signals then carry
    // no choice of the user's.
    int m_updatingList = 0;
};
