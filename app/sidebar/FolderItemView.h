#pragma once

#include "app/sidebar/SidebarRow.h"
#include "library/Folder.h"
#include "library/FolderProcessingState.h"
#include "library/SidebarItem.h"

class OrvManage;
class ProcessingBadge;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedLayout;

// One folder row of the sidebar: the folder's name, the badge of its background work, a
// star when it is a favourite, and its context menu. "Rename" turns the row into a name
// field until Return is pressed. The row follows the library manager by itself: progress,
// favourites and the library's roots update it in place, so a row keeps its rename field
// while the work goes on.
class FolderItemView : public SidebarRow {
    Q_OBJECT

public:
    using ItemType = SidebarItem::ItemType;

    FolderItemView(OrvManage& manager, const Folder& folder, ItemType type,
                   QWidget* parent = nullptr);

    const Folder& folder() const { return m_folder; }
    // The same folder with a new subfolder list; a row never changes its folder identity.
    void setFolder(const Folder& folder);
    ItemType type() const { return m_type; }

    // The sidebar selection string of this row: "favorite-<id>" or "library-<id>".
    QString selectionString() const;

    bool isRenaming() const { return m_isRenaming; }
    QString newName() const;
    QLineEdit* renameField() const { return m_renameField; }
    ProcessingBadge* badge() const { return m_badge; }
    QString nameText() const;
    bool isStarShown() const;
    bool isFavorite() const;

    // The menu of the row: favourite, rename, open in the file manager and, on library
    // rows, delete from the library. The caller owns it.
    QMenu* createContextMenu(QWidget* parent);

    void beginFolderRename();
    // Hands the typed name to the library manager, which refuses unsafe names and leaves
    // the folder as it was; the row leaves rename mode either way.
    void commitFolderRename();
    void openFolderInFinder() const;
    void removeFolderFromLibrary();

    // Reads the badge and the star again from the manager.
    void refresh();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void updateSymbols() override;

private:
    void setRenaming(bool renaming);

    OrvManage& m_manager;
    Folder m_folder;
    ItemType m_type;
    bool m_isRenaming = false;

    QStackedLayout* m_pages;
    QLabel* m_icon;
    QLabel* m_name;
    ProcessingBadge* m_badge;
    QLabel* m_star;
    QLineEdit* m_renameField;
};
