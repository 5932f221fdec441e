#include "app/sidebar/SidebarView.h"

#include "app/FocusState.h"
#include "app/sidebar/SidebarDelegate.h"
#include "app/sidebar/SidebarList.h"
#include "library/FolderLibrary.h"
#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Icons.h"
#include "platform/OwnedWork.h"
#include "viewer/Alert.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

// Keeps the list's own selection signals from reading as the user's choice while the
// sidebar rearranges rows.
class ListUpdate {
public:
    explicit ListUpdate(int& depth) : m_depth(depth) { ++m_depth; }
    ~ListUpdate() { --m_depth; }
    ListUpdate(const ListUpdate&) = delete;
    ListUpdate& operator=(const ListUpdate&) = delete;

private:
    int& m_depth;
};

} // namespace

SidebarView::SidebarView(OrvManage* manager, QWidget* parent)
    : QWidget(parent), m_manager(*manager), m_model(new SidebarModel(*manager, this)),
      m_list(new SidebarList(this)), m_addButton(new QToolButton(this))
{
    setMinimumWidth(minimumWidth);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 4, 6, 2);
    header->addStretch(1);
    m_addButton->setIcon(Icons::icon(QStringLiteral("folder.badge.plus")));
    m_addButton->setIconSize(QSize(20, 20));
    m_addButton->setAutoRaise(true);
    m_addButton->setToolTip(tr("Add Folder"));
    m_addButton->setAccessibleName(tr("Add Folder"));
    m_addButton->setObjectName(QStringLiteral("addFolderButton"));
    header->addWidget(m_addButton);
    connect(m_addButton, &QToolButton::clicked, this, &SidebarView::addFolders);

    m_list->setObjectName(QStringLiteral("sidebarList"));
    // Rows that go move the list's current row, which would read as the user's choice: the
    // sidebar hears of a removal before the list does, and shows its own selection again
    // afterwards.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { ++m_updatingList; });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] {
        --m_updatingList;
        showSelectionInList();
    });
    m_list->setModel(m_model);
    m_delegate = new SidebarDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setExpandsOnDoubleClick(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->header()->setStretchLastSection(true);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    setFocusProxy(m_list);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(m_list, 1);

    for (const Section section :
         {Section::favorites, Section::library, Section::ratings, Section::tags})
        m_list->expand(sectionIndex(section));

    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SidebarView::listSelectionChanged);
    connect(m_list, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (const std::optional<SidebarEntry> entry = m_model->entry(index))
            m_expanded.insert(entry->key());
    });
    connect(m_list, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        // Section titles stay open; only folder trees fold.
        if (!index.parent().isValid()) {
            m_list->expand(index);
            return;
        }
        if (const std::optional<SidebarEntry> entry = m_model->entry(index))
            m_expanded.remove(entry->key());
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SidebarView::restoreExpansion);
    // The tag rows come once their counts are read, and come again with every new tag list:
    // the selected one is shown as soon as it is there.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SidebarView::showSelectionInList);
    // The model has brought its rows in line by the time these run: it was connected first.
    connect(&m_manager, &OrvManage::favoriteFoldersChanged, this, [this] {
        restoreRenaming();
        showSelectionInList();
    });
    connect(&m_manager, &OrvManage::libraryFoldersChanged, this, [this] {
        forgetVanishedExpansion();
        restoreRenaming();
        showSelectionInList();
    });
    connect(&m_manager, &OrvManage::allTagsChanged, this, [this] {
        showSelectionInList();
        // A tag the selection names may have come or gone, and with it what the entry stands for.
        mirrorFilter();
    });

    // The selection follows the manager's filter alone: a rename or a removal changes it only
    // where it changes that filter, also when no row shows the folder any more.
    connect(&m_manager, &OrvManage::filterChanged, this,
            [this](const LibraryFilter& previous) { mirrorFilter(previous); });

    // A window opened while a filter holds shows it from the start. It is only shown, not
    // chosen again, which would list it afresh in every window.
    m_selection = entryFor(m_manager.filter());
    showSelectionInList();
    if (m_selection)
        for (QModelIndex above = indexForEntry(*m_selection).parent(); above.isValid();
             above = above.parent())
            m_list->expand(above);
}

SidebarView::~SidebarView()
{
    // The list's rows go while the list still exists; its selection signals mean nothing then.
    ListUpdate update(m_updatingList);
    m_list->setModel(nullptr);
}

QSize SidebarView::sizeHint() const
{
    return {idealWidth, QWidget::sizeHint().height()};
}

void SidebarView::bindFocus(FocusState& focusedField)
{
    m_focusedField = &focusedField;
    connect(&focusedField, &FocusState::valueChanged, this,
            [this](std::optional<FocusableField> field) {
                if (field == FocusableField::sidebar && !m_list->hasFocus())
                    m_list->setFocus(Qt::OtherFocusReason);
            });
}

QModelIndex SidebarView::sectionIndex(Section section) const
{
    return m_model->sectionIndex(section);
}

QModelIndex SidebarView::indexForEntry(const SidebarEntry& entry) const
{
    return m_model->indexForEntry(entry);
}

// ---- Rows ----------------------------------------------------------------------------------

void SidebarView::restoreExpansion(const QModelIndex& parent, int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row, 0, parent);
        if (!m_model->hasChildren(index))
            continue;
        restoreExpansion(index, 0, m_model->rowCount(index) - 1);
        const std::optional<SidebarEntry> entry = m_model->entry(index);
        if (entry && m_expanded.contains(entry->key()))
            m_list->expand(index);
    }
}

void SidebarView::forgetVanishedExpansion()
{
    // A folder that left the library and comes back starts collapsed.
    QSet<QString> present;
    const std::function<void(const QModelIndex&)> visit = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_model->rowCount(parent); ++row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            if (const std::optional<SidebarEntry> entry = m_model->entry(index))
                present.insert(entry->key());
            visit(index);
        }
    };
    visit(sectionIndex(Section::library));
    m_expanded.intersect(present);
}

// ---- Selection -----------------------------------------------------------------------------

void SidebarView::setSelection(const std::optional<SidebarEntry>& selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    showSelectionInList();
    emit selectionChanged(m_selection);
    applySidebarSelection(m_selection);
}

LibraryFilter SidebarView::filterFor(const std::optional<SidebarEntry>& entry) const
{
    if (!entry)
        return LibraryFilter::none();
    switch (entry->kind) {
    case SidebarEntry::Kind::tag:
        // A tag that is no longer listed filters nothing.
        return m_manager.allTags().contains(entry->tag) ? LibraryFilter::tag(entry->tag)
                                                        : LibraryFilter::none();
    case SidebarEntry::Kind::rating:
        return LibraryFilter::rating(entry->rating);
    case SidebarEntry::Kind::folder:
        // A favourite that also lies in a library tree selects the tree's node.
        if (const std::optional<Folder> folder =
                m_manager.folders().findFolderByID(entry->folderID))
            return LibraryFilter::folder(*folder);
        return LibraryFilter::none();
    }
    return LibraryFilter::none();
}

void SidebarView::applySidebarSelection(const std::optional<SidebarEntry>& selection)
{
    m_manager.listing().chooseFilter(filterFor(selection));
}

bool SidebarView::showsFilter(const std::optional<SidebarEntry>& entry,
                              const LibraryFilter& filter) const
{
    switch (filter.kind()) {
    case LibraryFilter::Kind::none:
        return !entry || filterFor(entry).isNone();
    case LibraryFilter::Kind::folder:
        return entry && entry->kind == SidebarEntry::Kind::folder &&
               entry->folderID == filter.selectedFolder()->id();
    case LibraryFilter::Kind::tag:
        return entry && entry->kind == SidebarEntry::Kind::tag &&
               TagsAndRatings::sameTag(entry->tag, *filter.selectedTag());
    case LibraryFilter::Kind::rating:
        return entry && entry->kind == SidebarEntry::Kind::rating &&
               entry->rating == *filter.selectedRating();
    }
    return false;
}

std::optional<SidebarEntry> SidebarView::entryFor(const LibraryFilter& filter) const
{
    switch (filter.kind()) {
    case LibraryFilter::Kind::none:
        return std::nullopt;
    case LibraryFilter::Kind::tag:
        return SidebarEntry::forTag(*filter.selectedTag());
    case LibraryFilter::Kind::rating:
        return SidebarEntry::forRating(*filter.selectedRating());
    case LibraryFilter::Kind::folder:
        break;
    }
    const QString id = filter.selectedFolder()->id();
    SidebarEntry::FolderType type = SidebarEntry::FolderType::library;
    for (const Folder& favorite : m_manager.favoriteFolders())
        if (favorite.id() == id)
            type = SidebarEntry::FolderType::favorite;
    return SidebarEntry::forFolder(type, id);
}

void SidebarView::mirrorFilter(const std::optional<LibraryFilter>& previous)
{
    const LibraryFilter filter = m_manager.filter();
    // The manager let go of the selected folder (it was removed from the library): so does
    // the selection, which is not chosen again, and would otherwise show on the folder's row
    // if it came back.
    if (filter.isNone() && previous && previous->selectedFolder() && m_selection &&
        m_selection->kind == SidebarEntry::Kind::folder &&
        m_selection->folderID == previous->selectedFolder()->id()) {
        m_selection = std::nullopt;
        showSelectionInList();
        emit selectionChanged(m_selection);
        return;
    }
    if (showsFilter(m_selection, filter))
        return;
    const std::optional<SidebarEntry> entry = entryFor(filter);
    // Taken as a choice, which lists the same filter afresh, as a click on it would.
    if (filterFor(entry) == filter) {
        setSelection(entry);
        return;
    }
    // An entry that would choose something else (a folder the lists do not hold yet) is
    // only shown: the manager's filter stays as it is.
    m_selection = entry;
    showSelectionInList();
    emit selectionChanged(m_selection);
}

void SidebarView::listSelectionChanged()
{
    if (m_updatingList)
        return;
    const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
    setSelection(selected.isEmpty() ? std::nullopt : m_model->entry(selected.first()));
    showSelectionInList();
}

void SidebarView::showSelectionInList()
{
    ListUpdate update(m_updatingList);
    const QModelIndex target = m_selection ? indexForEntry(*m_selection) : QModelIndex();
    QItemSelectionModel* selection = m_list->selectionModel();
    if (target.isValid()) {
        if (m_list->currentIndex() != target || !selection->isSelected(target))
            m_list->setCurrentIndex(target);
    } else if (selection->hasSelection()) {
        selection->clearSelection();
    }
}

// ---- Menus, renaming, focus and folders ----------------------------------------------------

QMenu* SidebarView::createContextMenu(const QModelIndex& index, QWidget* parent)
{
    const std::optional<SidebarEntry> entry = m_model->entry(index);
    if (!entry || isRenaming(index))
        return nullptr;
    OrvManage* manager = &m_manager;
    if (entry->kind == SidebarEntry::Kind::tag) {
        auto* menu = new QMenu(parent);
        const QString tag = entry->tag;
        QPointer<SidebarView> self(this);
        QAction* remove = menu->addAction(tr("Delete"), menu, [self, manager, tag] {
            const QFuture<ChangeOutcome> saved = manager->deleteTagGlobally(tag);
            if (self)
                alertIfNotSaved(saved, self);
        });
        remove->setObjectName(QStringLiteral("destructive"));
        return menu;
    }
    if (entry->kind != SidebarEntry::Kind::folder)
        return nullptr;

    auto* menu = new QMenu(parent);
    const Folder folder = *m_model->folder(index);
    const bool library = entry->folderType == SidebarEntry::FolderType::library;
    if (!library || index.data(SidebarModel::favoriteRole).toBool()) {
        menu->addAction(tr("Remove from Favorites"), menu,
                        [manager, folder] { manager->folders().removeFromFavorites(folder); });
    } else {
        menu->addAction(tr("Add to Favorites"), menu,
                        [manager, folder] { manager->folders().addToFavorites(folder); });
    }
    menu->addSeparator();
    QPointer<SidebarView> self(this);
    const QPersistentModelIndex row(index);
    menu->addAction(tr("Rename"), menu, [self, row] {
        if (self && row.isValid())
            self->beginFolderRename(row);
    });
    menu->addAction(tr("Open in Finder"), menu, [self, url = folder.url] {
        if (!QDesktopServices::openUrl(url))
            showNoFileManagerAlert(url, self);
    });
    if (library) {
        menu->addSeparator();
        QAction* remove = menu->addAction(
            tr("Delete"), menu, [manager, folder] { manager->removeLibraryFolder(folder); });
        remove->setObjectName(QStringLiteral("destructive"));
    }
    return menu;
}

bool SidebarView::showContextMenu(const QModelIndex& index, const QPoint& globalPos)
{
    QMenu* menu = createContextMenu(index, this);
    if (!menu)
        return false;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return true;
}

bool SidebarView::showKeyboardContextMenu()
{
    // The current row's menu, at the row rather than wherever the pointer is.
    const QModelIndex index = m_list->currentIndex();
    if (!index.isValid())
        return false;
    m_list->scrollTo(index);
    return showContextMenu(index,
                           m_list->viewport()->mapToGlobal(m_list->visualRect(index).center()));
}

void SidebarView::beginFolderRename(const QModelIndex& index)
{
    const std::optional<SidebarEntry> entry = m_model->entry(index);
    const std::optional<Folder> folder = m_model->folder(index);
    if (!entry || !folder || isRenaming(index))
        return;
    m_renaming.append({*entry, lastPathComponent(folder->path()), {}, {}});
    openRenameField(*entry, index);
    if (QLineEdit* field = renameField(index)) {
        field->setFocus(Qt::OtherFocusReason);
        field->selectAll();
    }
}

const SidebarView::Renaming* SidebarView::renamingOf(const SidebarEntry& entry) const
{
    for (const Renaming& renaming : m_renaming)
        if (renaming.entry == entry)
            return &renaming;
    return nullptr;
}

SidebarView::Renaming* SidebarView::renamingOf(const SidebarEntry& entry)
{
    return const_cast<Renaming*>(std::as_const(*this).renamingOf(entry));
}

void SidebarView::openRenameField(const SidebarEntry& entry, const QModelIndex& index)
{
    Renaming* renaming = renamingOf(entry);
    if (!renaming)
        return;
    renaming->row = index;
    m_list->openPersistentEditor(index);
    auto* field = qobject_cast<QLineEdit*>(m_list->indexWidget(index));
    renaming->field = field;
    if (!field)
        return;
    field->setText(renaming->text);
    connect(field, &QLineEdit::textChanged, this, [this, entry](const QString& text) {
        if (Renaming* renaming = renamingOf(entry))
            renaming->text = text;
    });
    connect(field, &QLineEdit::returnPressed, this, [this, entry] { commitFolderRename(entry); });
}

bool SidebarView::isRenaming(const QModelIndex& index) const
{
    const std::optional<SidebarEntry> entry = m_model->entry(index);
    return entry && renamingOf(*entry);
}

QLineEdit* SidebarView::renameField(const QModelIndex& index) const
{
    const std::optional<SidebarEntry> entry = m_model->entry(index);
    const Renaming* renaming = entry ? renamingOf(*entry) : nullptr;
    return renaming && renaming->row == index ? renaming->field : nullptr;
}

void SidebarView::commitFolderRename(const SidebarEntry& entry)
{
    const auto renaming = std::find_if(m_renaming.begin(), m_renaming.end(),
                                       [&](const Renaming& r) { return r.entry == entry; });
    if (renaming == m_renaming.end())
        return;
    const QPersistentModelIndex row = renaming->row;
    const std::optional<Folder> folder = m_model->folder(row);
    const QString name = renaming->text;
    // The row leaves rename mode whatever the manager decides; a successful rename replaces
    // it with the row of the new folder. The other rows stay as they are.
    m_renaming.erase(renaming);
    if (row.isValid())
        m_list->closePersistentEditor(row);
    if (folder)
        m_manager.folders().renameFolder(*folder, name);
}

void SidebarView::restoreRenaming()
{
    // Rows of folders put in another order are built again, and their fields went with the
    // old rows.
    for (qsizetype i = m_renaming.size() - 1; i >= 0; --i) {
        if (m_renaming[i].row.isValid())
            continue;
        const SidebarEntry entry = m_renaming[i].entry;
        if (const QModelIndex index = indexForEntry(entry); index.isValid())
            openRenameField(entry, index);
        else
            m_renaming.removeAt(i);
    }
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::FocusIn && m_focusedField)
        m_focusedField->setValue(FocusableField::sidebar);
    // A right click opens the row's menu without choosing the row: the selection, and with it
    // the library's filter and the grid, change only when the user chooses an entry.
    if (watched == m_list->viewport() &&
        (event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        return true;
    // The Menu key arrives as a context-menu event of its own; Shift+F10 does not.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            showKeyboardContextMenu();
            return true;
        }
    }
    if (event->type() == QEvent::ContextMenu &&
        (watched == m_list || watched == m_list->viewport())) {
        const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        const bool shown =
            menuEvent->reason() == QContextMenuEvent::Keyboard
                ? showKeyboardContextMenu()
                : showContextMenu(
                      m_list->indexAt(m_list->viewport()->mapFromGlobal(menuEvent->globalPos())),
                      menuEvent->globalPos());
        if (shown)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::setFolderPicker(FolderPicker picker)
{
    m_picker = std::move(picker);
}

QString SidebarView::folderPanelStartDirectory(const QList<Folder>& libraryFolders)
{
    if (!libraryFolders.isEmpty() && QFileInfo(libraryFolders.last().path()).isDir())
        return libraryFolders.last().path();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QFileDialog* SidebarView::createFolderPanel(QWidget* parent, const QString& startDirectory)
{
    auto* panel = new QFileDialog(parent);
    if (!startDirectory.isEmpty())
        panel->setDirectory(startDirectory);
    // Qt's own dialog, because the desktop portals choose one folder at a time.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    if (auto* list = panel->findChild<QListView*>(QStringLiteral("listView")))
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (auto* details = panel->findChild<QTreeView*>(QStringLiteral("treeView")))
        details->setSelectionMode(QAbstractItemView::ExtendedSelection);
    return panel;
}

QList<QUrl> SidebarView::chooseFoldersWithPanel(QWidget* parent, const QString& startDirectory)
{
    std::unique_ptr<QFileDialog> panel(createFolderPanel(parent, startDirectory));
    if (panel->exec() != QDialog::Accepted)
        return {};
    return panel->selectedUrls();
}

void SidebarView::addFolders()
{
    const QList<QUrl> folders =
        m_picker
            ? m_picker(this)
            : chooseFoldersWithPanel(this, folderPanelStartDirectory(m_manager.libraryFolders()));
    for (const QUrl& folder : folders)
        m_manager.addLibraryFolder(folder);
}
