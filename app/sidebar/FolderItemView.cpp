/*
 * A sidebar row for one folder, built as two pages of a stacked layout. Page 0 holds the icon,
 * name, badge and star, and page 1 holds the rename field. Five manager signals all call refresh,
 * which reads the badge and the star again from the manager, so the row keeps only its Folder,
 * type and rename flag. Context-menu actions capture a copy of the folder and the manager pointer,
 * or a QPointer to the row, so that an action fired after the row is deleted does not reach into
 * it. Committing a rename hands the text to the manager and leaves rename mode only if the row
 * still exists.
 */
#include "app/sidebar/FolderItemView.h"

#include "app/sidebar/ElidedLabel.h"
#include "app/sidebar/ProcessingBadge.h"
#include "app/sidebar/SidebarStyle.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QStackedLayout>

FolderItemView::FolderItemView(OrvManage& manager, const Folder& folder, ItemType type,
                               QWidget* parent)
    : SidebarRow(parent), m_manager(manager), m_folder(folder), m_type(type),
      m_pages(new QStackedLayout(this)), m_icon(new QLabel), m_name(new ElidedLabel),
      m_badge(new ProcessingBadge), m_star(new QLabel), m_renameField(new QLineEdit)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 0, 4, 0);
    layout->setSpacing(6);
    m_icon->setFixedSize(SidebarStyle::symbolSize, SidebarStyle::symbolSize);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setText(lastPathComponent(m_folder.path()));
    m_name->setObjectName(QStringLiteral("folderName"));
    m_star->setFixedSize(SidebarStyle::symbolSize, SidebarStyle::symbolSize);
    SidebarStyle::setSymbol(m_star, QStringLiteral("star.fill"), SidebarStyle::yellow());
    m_star->setObjectName(QStringLiteral("favoriteStar"));
    m_badge->setObjectName(QStringLiteral("processingBadge"));
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    // Only the name has stretch, so it takes the spare width and elides while the badge and star
    // keep their size.
    layout->addWidget(m_name, 1, Qt::AlignVCenter);
    layout->addWidget(m_badge, 0, Qt::AlignVCenter);
    layout->addWidget(m_star, 0, Qt::AlignVCenter);

    m_renameField->setPlaceholderText(tr("New Name"));
    m_renameField->setObjectName(QStringLiteral("renameField"));
    // The order of these two calls fixes the page indexes, 0 for the row and 1 for the field, that
    // setRenaming switches between.
    m_pages->addWidget(row);
    m_pages->addWidget(m_renameField);
    // Return is the only way out of rename mode; leaving the field keeps it open.
    connect(m_renameField, &QLineEdit::returnPressed, this, &FolderItemView::commitFolderRename);

    connect(&manager, &OrvManage::folderProcessingStatusChanged, this, &FolderItemView::refresh);
    connect(&manager, &OrvManage::folderProcessingProgressChanged, this, &FolderItemView::refresh);
    connect(&manager, &OrvManage::folderProcessingDetailsChanged, this, &FolderItemView::refresh);
    connect(&manager, &OrvManage::favoriteFoldersChanged, this, &FolderItemView::refresh);
    // A root's completion hides the check marks of the folders inside it.
    connect(&manager, &OrvManage::libraryFoldersChanged, this, &FolderItemView::refresh);

    applyForeground();
    refresh();
}

void FolderItemView::setFolder(const Folder& folder)
{
    m_folder = folder;
}

QString FolderItemView::selectionString() const
{
    // The id combines the folder with this row's type, so the same folder listed under favourites
    // and under the library gets two different selection strings.
    return SidebarItem{m_folder, m_type}.id();
}

QString FolderItemView::newName() const
{
    return m_renameField->text();
}

QString FolderItemView::nameText() const
{
    return m_name->text();
}

bool FolderItemView::isStarShown() const
{
    // isVisibleTo is measured against this row, so the answer holds even while the row itself is
    // off screen.
    return !m_isRenaming && m_star->isVisibleTo(this);
}

bool FolderItemView::isFavorite() const
{
    // Favourites are matched by folder id, not by path, in a linear scan of the manager's list.
    const QString id = m_folder.id();
    for (const Folder& favorite : m_manager.favoriteFolders())
        if (favorite.id() == id)
            return true;
    return false;
}

void FolderItemView::refresh()
{
    const QString path = m_folder.path();
    // Processing state is looked up by the folder URL's path, while progress, details and failures
    // use the folder path string. A folder with no progress entry shows 0.0.
    m_badge->showState(m_manager.pipeline().processingState(urlPath(m_folder.url)),
                       m_manager.folderProcessingProgress().value(path, 0.0),
                       m_manager.folderProcessingDetails().value(path),
                       m_manager.pipeline().vectorFailures().value(path));
    m_star->setVisible(isFavorite());
}

QMenu* FolderItemView::createContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QPointer<FolderItemView> self(this);
    const Folder folder = m_folder;
    OrvManage* manager = &m_manager;
    // A row in the favourites section always offers removal. A library row offers removal whenever
    // its folder is already a favourite.
    if (m_type == ItemType::favorite || isFavorite()) {
        menu->addAction(tr("Remove from Favorites"), menu,
                        [manager, folder] { manager->folders().removeFromFavorites(folder); });
    } else {
        menu->addAction(tr("Add to Favorites"), menu,
                        [manager, folder] { manager->folders().addToFavorites(folder); });
    }
    menu->addSeparator();
    // Rename and open need the row itself, so they go through the QPointer and do nothing once it
    // is gone. The favourite and delete actions need only the copied folder and the manager.
    menu->addAction(tr("Rename"), menu, [self] {
        if (self)
            self->beginFolderRename();
    });
    menu->addAction(tr("Open in Finder"), menu, [self] {
        if (self)
            self->openFolderInFinder();
    });
    if (m_type == ItemType::library) {
        menu->addSeparator();
        QAction* remove = menu->addAction(
            tr("Delete"), menu, [manager, folder] { manager->removeLibraryFolder(folder); });
        remove->setObjectName(QStringLiteral("destructive"));
    }
    return menu;
}

void FolderItemView::contextMenuEvent(QContextMenuEvent* event)
{
    // While renaming, the default handling runs instead, so no folder menu appears over the name
    // field.
    if (m_isRenaming) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu* menu = createContextMenu(this);
    // The menu opens without blocking and deletes itself when it closes; the actions are parented
    // to the menu and go with it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void FolderItemView::beginFolderRename()
{
    // The field starts with the current folder name, fully selected, so typing replaces it.
    m_renameField->setText(lastPathComponent(m_folder.path()));
    setRenaming(true);
    m_renameField->setFocus(Qt::OtherFocusReason);
    m_renameField->selectAll();
}

void FolderItemView::commitFolderRename()
{
    // Return pressed when not in rename mode does nothing.
    if (!m_isRenaming)
        return;
    // A successful rename replaces this row with one for the new folder; the row may be
    // on its way out when the manager returns.
    QPointer<FolderItemView> self(this);
    m_manager.folders().renameFolder(m_folder, m_renameField->text());
    if (self)
        setRenaming(false);
}

void FolderItemView::openFolderInFinder() const
{
    QDesktopServices::openUrl(m_folder.url);
}

void FolderItemView::removeFolderFromLibrary()
{
    m_manager.removeLibraryFolder(m_folder);
}

void FolderItemView::setRenaming(bool renaming)
{
    m_isRenaming = renaming;
    // Index 1 is the rename field and 0 the normal row, in the order they were added to the stack.
    m_pages->setCurrentIndex(renaming ? 1 : 0);
}

void FolderItemView::updateSymbols()
{
    // A selected row draws its folder icon in the row's foreground colour; other rows use the
    // palette's highlight colour.
    const QColor color = isSelected() ? foregroundColor() : palette().color(QPalette::Highlight);
    SidebarStyle::setSymbol(m_icon, QStringLiteral("folder"), color);
}
