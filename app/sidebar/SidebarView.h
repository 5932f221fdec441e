#pragma once

#include "app/FocusState.h"
#include "app/sidebar/SidebarEntry.h"
#include "app/sidebar/SidebarModel.h"
#include "library/Folder.h"
#include "library/LibraryFilter.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class OrvManage;
class QFileDialog;
class QLineEdit;
class QMenu;
class QToolButton;
class QTreeView;
class SidebarDelegate;
class SidebarModel;

// The first column of the main window: favourite folders, the library's folder trees, the
// five ratings and all tags, with their counts, shown from a SidebarModel and painted by a
// SidebarDelegate. The one selected entry becomes the library manager's folder, tag or
// rating filter; filter changes made elsewhere come back into the selection. Folder rows
// have a menu (favourites, rename, open in the file manager, delete) and are renamed in
// place; tag rows have a menu that deletes the tag. The button at the top adds folders.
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
    using Section = SidebarModel::Section;
    // Asks the user for folders; an empty list when nothing was chosen.
    using FolderPicker = std::function<QList<QUrl>(QWidget* parent)>;

    static constexpr int minimumWidth = 200;
    static constexpr int idealWidth = 230;

    explicit SidebarView(OrvManage* manager, QWidget* parent = nullptr);
    ~SidebarView() override;

    void bindFocus(FocusState& focusedField);

    const std::optional<SidebarEntry>& selection() const { return m_selection; }
    // Selects the entry; a real change shows it in the list and applies it as the filter.
    void setSelection(const std::optional<SidebarEntry>& selection);
    // The listing filter an entry stands for: a listed tag, a rating, or the folder of a
    // folder row (a favourite that also lies in a library tree stands for the tree's node);
    // none for no entry, a tag no longer listed or a folder that is gone.
    LibraryFilter filterFor(const std::optional<SidebarEntry>& entry) const;
    // Makes the entry's filter the listing's.
    void applySidebarSelection(const std::optional<SidebarEntry>& selection);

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

    QTreeView* list() const { return m_list; }
    SidebarModel* model() const { return m_model; }
    SidebarDelegate* delegate() const { return m_delegate; }
    QToolButton* addFolderButton() const { return m_addButton; }
    QModelIndex sectionIndex(Section section) const;
    // The row of the entry, or an invalid index.
    QModelIndex indexForEntry(const SidebarEntry& entry) const;

    // The row's menu, or null for rows without one (ratings, titles, a row being renamed).
    // Folder rows: favourite, rename, open in the file manager and, in the library trees,
    // delete from the library; tag rows: delete the tag. The caller owns it.
    QMenu* createContextMenu(const QModelIndex& index, QWidget* parent);

    // Turns the folder row into a name field holding the folder's name; Return hands the
    // typed name to the manager (which refuses unsafe names and leaves the folder as it was)
    // and ends that row's rename mode. Nothing else ends it: each row has its own, so
    // several rows may be renamed at once. Rename mode belongs to the row's folder and
    // section, wherever the row stands: a row built again keeps its field and the text typed
    // so far; a folder that leaves the section, or gets a new name, ends it.
    void beginFolderRename(const QModelIndex& index);
    bool isRenaming(const QModelIndex& index) const;
    // The row's open name field, or null.
    QLineEdit* renameField(const QModelIndex& index) const;

    QSize sizeHint() const override;

signals:
    void selectionChanged(const std::optional<SidebarEntry>& selection);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the entry shows the filter: the same folder (from either section), tag or
    // rating; for no filter, no entry or one that stands for nothing.
    bool showsFilter(const std::optional<SidebarEntry>& entry, const LibraryFilter& filter) const;
    // The entry that shows the filter: a folder that is a favourite as its favourite row.
    std::optional<SidebarEntry> entryFor(const LibraryFilter& filter) const;
    // Makes the selection show the manager's filter, whoever set it: this sidebar, another
    // window's or the manager itself.
    // `previous` is the filter the manager's replaced, when it changed.
    void mirrorFilter(const std::optional<LibraryFilter>& previous = std::nullopt);

    void listSelectionChanged();
    void showSelectionInList();
    bool showContextMenu(const QModelIndex& index, const QPoint& globalPos);
    // The Menu key and Shift+F10: the current row's menu; false for a row without one.
    bool showKeyboardContextMenu();
    struct Renaming;
    Renaming* renamingOf(const SidebarEntry& entry);
    const Renaming* renamingOf(const SidebarEntry& entry) const;
    void openRenameField(const SidebarEntry& entry, const QModelIndex& index);
    void commitFolderRename(const SidebarEntry& entry);
    // After the folder rows changed: rows built again get their fields back; the rename mode
    // of a folder that has no row any more ends.
    void restoreRenaming();
    // Rows built again (after their folders were reordered) open as they were.
    void restoreExpansion(const QModelIndex& parent, int first, int last);
    void forgetVanishedExpansion();

    OrvManage& m_manager;
    std::optional<SidebarEntry> m_selection;
    FolderPicker m_picker;
    QPointer<FocusState> m_focusedField;

    SidebarModel* m_model;
    QTreeView* m_list;
    SidebarDelegate* m_delegate;
    QToolButton* m_addButton;
    // The keys of the expanded folder rows.
    QSet<QString> m_expanded;
    // The folder rows in rename mode, by entry, with the text typed so far and the row that
    // shows the field.
    struct Renaming {
        SidebarEntry entry;
        QString text;
        QPersistentModelIndex row;
        QPointer<QLineEdit> field;
    };
    QList<Renaming> m_renaming;
    // Set while the sidebar itself changes the list, whose selection signals then carry
    // no choice of the user's.
    int m_updatingList = 0;
};
