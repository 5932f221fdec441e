#include "app/sidebar/SidebarView.h"

#include "app/FocusState.h"
#include "app/sidebar/FolderItemView.h"
#include "app/sidebar/SidebarList.h"
#include "app/sidebar/SidebarRatingRow.h"
#include "app/sidebar/SidebarSelection.h"
#include "app/sidebar/SidebarStyle.h"
#include "app/sidebar/SidebarTagRow.h"
#include "library/FolderLibrary.h"
#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/SidebarItem.h"
#include "platform/Icons.h"
#include "store/EmbeddingStore.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListView>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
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

QString selectionOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, SidebarRow::selectionRole).toString() : QString();
}

} // namespace

SidebarView::SidebarView(OrvManage* manager, QWidget* parent)
    : QWidget(parent), m_manager(*manager), m_list(new SidebarList(this)),
      m_addButton(new QToolButton(this)), m_countTimer(new QTimer(this))
{
    setMinimumWidth(minimumWidth);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(6, 4, 6, 2);
    header->addStretch(1);
    m_addButton->setIcon(Icons::icon(QStringLiteral("folder.badge.plus")));
    m_addButton->setIconSize(QSize(20, 20));
    m_addButton->setAutoRaise(true);
    m_addButton->setAccessibleName(tr("Add Folder"));
    m_addButton->setObjectName(QStringLiteral("addFolderButton"));
    header->addWidget(m_addButton);
    connect(m_addButton, &QToolButton::clicked, this, &SidebarView::addFolders);

    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setHeaderHidden(true);
    m_list->setColumnCount(1);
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

    m_favoritesSection = addSection(tr("Favorites"));
    m_librarySection = addSection(tr("照片库"));
    m_ratingsSection = addSection(tr("Ratings"));
    m_tagsSection = addSection(tr("Tags"));
    for (int rating = 1; rating <= 5; ++rating) {
        auto* item = new QTreeWidgetItem(m_ratingsSection);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(0, SidebarRow::selectionRole, SidebarRatingRow::selectionString(rating));
        item->setSizeHint(0, QSize(-1, SidebarRow::rowHeight));
        auto* row = new SidebarRatingRow(rating);
        m_list->setItemWidget(item, 0, row);
        m_ratingRows.append(row);
    }

    m_countTimer->setSingleShot(true);
    m_countTimer->setInterval(0);
    connect(m_countTimer, &QTimer::timeout, this, &SidebarView::refreshCounts);

    rebuildFavorites();
    rebuildLibrary();
    rebuildTags();
    refreshCounts();

    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &SidebarView::listSelectionChanged);
    connect(m_list, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (!item->parent())
            return;
        m_expanded.insert(selectionOf(item));
    });
    connect(m_list, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        // Section titles stay open; only folder trees fold.
        if (!item->parent()) {
            item->setExpanded(true);
            return;
        }
        m_expanded.remove(selectionOf(item));
    });

    connect(&m_manager, &OrvManage::favoriteFoldersChanged, this, &SidebarView::rebuildFavorites);
    connect(&m_manager, &OrvManage::libraryFoldersChanged, this, &SidebarView::rebuildLibrary);
    connect(&m_manager, &OrvManage::allTagsChanged, this, &SidebarView::rebuildTags);
    // The counts change with tags, ratings, deletions and removed folders; progress reports
    // leave them alone, so the store is not asked many times a second.
    connect(&m_manager, &OrvManage::changed, this, &SidebarView::scheduleCountRefresh);
    connect(&m_manager, &OrvManage::imageURLsChanged, this, &SidebarView::scheduleCountRefresh);
    connect(&m_manager, &OrvManage::libraryFoldersChanged, this,
            &SidebarView::scheduleCountRefresh);
    connect(&m_manager, &OrvManage::filterChanged, this, &SidebarView::syncSelectionFromFilter);
    connect(&m_manager, &OrvManage::folderRenamed, this, &SidebarView::followRenamedFolder);
    connect(&m_manager, &OrvManage::libraryFoldersChanged, this,
            &SidebarView::scheduleSelectionCheck);
    connect(&m_manager, &OrvManage::favoriteFoldersChanged, this,
            &SidebarView::scheduleSelectionCheck);
}

SidebarView::~SidebarView()
{
    // The folder views remove their rows while the list still exists.
    ListUpdate update(m_updatingList);
    m_favoriteViews.clear();
    m_libraryViews.clear();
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

QTreeWidgetItem* SidebarView::addSection(const QString& title)
{
    auto* item = new QTreeWidgetItem(m_list);
    item->setText(0, title);
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = SidebarStyle::captionFont(m_list->font());
    font.setBold(true);
    item->setFont(0, font);
    item->setForeground(0, SidebarStyle::secondaryColor(palette()));
    item->setSizeHint(0, QSize(-1, SidebarRow::rowHeight));
    item->setExpanded(true);
    return item;
}

QTreeWidgetItem* SidebarView::sectionItem(Section section) const
{
    switch (section) {
    case Section::favorites:
        return m_favoritesSection;
    case Section::library:
        return m_librarySection;
    case Section::ratings:
        return m_ratingsSection;
    case Section::tags:
        return m_tagsSection;
    }
    return nullptr;
}

RecursiveFolderView::Context SidebarView::folderContext()
{
    return {m_manager, *m_list, m_expanded};
}

// ---- Rows ----------------------------------------------------------------------------------

void SidebarView::rebuildFavorites()
{
    ListUpdate update(m_updatingList);
    RecursiveFolderView::reconcile(
        m_favoriteViews, *m_favoritesSection, m_manager.favoriteFolders(), folderContext(),
        SidebarItem::ItemType::favorite, RecursiveFolderView::Subfolders::hidden);
    showSelectionInList();
}

void SidebarView::rebuildLibrary()
{
    ListUpdate update(m_updatingList);
    RecursiveFolderView::reconcile(m_libraryViews, *m_librarySection, m_manager.libraryFolders(),
                                   folderContext(), SidebarItem::ItemType::library,
                                   RecursiveFolderView::Subfolders::shown);
    // Forget the expansion of folders that left the library, so that one added again
    // starts collapsed.
    QSet<QString> present;
    for (const auto& root : m_libraryViews)
        root->forEach([&](RecursiveFolderView& view) { present.insert(view.selectionString()); });
    m_expanded.intersect(present);
    showSelectionInList();
}

void SidebarView::rebuildTags()
{
    const QStringList tags = m_manager.allTags();
    if (tags == m_shownTags && (m_noTags != nullptr) == tags.isEmpty()) {
        scheduleCountRefresh();
        return;
    }
    ListUpdate update(m_updatingList);
    m_shownTags = tags;
    qDeleteAll(m_tagsSection->takeChildren());
    m_noTags = nullptr;
    if (tags.isEmpty()) {
        m_noTags = new QTreeWidgetItem(m_tagsSection);
        m_noTags->setText(0, tr("No tags"));
        m_noTags->setFlags(Qt::ItemIsEnabled);
        m_noTags->setForeground(0, SidebarStyle::secondaryColor(palette()));
        m_noTags->setSizeHint(0, QSize(-1, SidebarRow::rowHeight));
    }
    for (const QString& tag : tags) {
        auto* item = new QTreeWidgetItem(m_tagsSection);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(0, SidebarRow::selectionRole, tag);
        item->setSizeHint(0, QSize(-1, SidebarRow::rowHeight));
        m_list->setItemWidget(item, 0, new SidebarTagRow(m_manager, tag));
    }
    m_tagsSection->setExpanded(true);
    showSelectionInList();
    refreshCounts();
}

void SidebarView::scheduleCountRefresh()
{
    m_countTimer->start();
}

void SidebarView::refreshCounts()
{
    m_countTimer->stop();
    EmbeddingStore& store = m_manager.store();
    for (SidebarRatingRow* row : std::as_const(m_ratingRows))
        row->setCount(store.getRatingCount(row->rating()));
    for (int i = 0; i < m_tagsSection->childCount(); ++i)
        if (auto* row =
                qobject_cast<SidebarTagRow*>(m_list->itemWidget(m_tagsSection->child(i), 0)))
            row->setCount(store.getTagCount(row->tag()));
}

QTreeWidgetItem* SidebarView::itemForSelection(const QString& selection) const
{
    for (QTreeWidgetItemIterator it(m_list); *it; ++it)
        if ((*it)->flags().testFlag(Qt::ItemIsSelectable) && selectionOf(*it) == selection)
            return *it;
    return nullptr;
}

FolderItemView* SidebarView::folderRow(const QString& selection) const
{
    QTreeWidgetItem* item = itemForSelection(selection);
    return item ? qobject_cast<FolderItemView*>(m_list->itemWidget(item, 0)) : nullptr;
}

SidebarRatingRow* SidebarView::ratingRow(int rating) const
{
    return rating >= 1 && rating <= m_ratingRows.size() ? m_ratingRows[rating - 1] : nullptr;
}

SidebarTagRow* SidebarView::tagRow(const QString& tag) const
{
    for (int i = 0; i < m_tagsSection->childCount(); ++i) {
        QTreeWidgetItem* item = m_tagsSection->child(i);
        if (selectionOf(item) == tag)
            return qobject_cast<SidebarTagRow*>(m_list->itemWidget(item, 0));
    }
    return nullptr;
}

// ---- Selection -----------------------------------------------------------------------------

void SidebarView::setSelection(const std::optional<QString>& selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    showSelectionInList();
    emit selectionChanged(m_selection);
    applySidebarSelection(m_selection);
}

void SidebarView::applySidebarSelection(const std::optional<QString>& selection)
{
    MediaListing& listing = m_manager.listing();
    if (selection && m_manager.allTags().contains(*selection)) {
        listing.chooseFilter(LibraryFilter::tag(*selection));
        return;
    }
    if (selection && isRatingSelection(*selection)) {
        const std::optional<int> rating = ratingFromSelection(*selection);
        if (!rating)
            return;
        listing.chooseFilter(LibraryFilter::rating(*rating));
        return;
    }
    const std::optional<Folder> folder = m_manager.folders().folderForSelection(selection);
    listing.chooseFilter(folder ? LibraryFilter::folder(*folder) : LibraryFilter::none());
}

void SidebarView::syncSelectionFromFilter(const LibraryFilter& previous)
{
    // The kind the filter now holds is mirrored first; the kind it dropped may then clear a
    // selection of its own.
    const LibraryFilter::Kind now = m_manager.filter().kind();
    syncSelectionFromKind(now);
    if (previous.kind() != now)
        syncSelectionFromKind(previous.kind());
}

void SidebarView::syncSelectionFromKind(LibraryFilter::Kind kind)
{
    switch (kind) {
    case LibraryFilter::Kind::folder:
        syncSelectionFromFolder();
        break;
    case LibraryFilter::Kind::tag:
        syncSelectionFromTag();
        break;
    case LibraryFilter::Kind::rating:
        syncSelectionFromRating();
        break;
    case LibraryFilter::Kind::none:
        break;
    }
}

void SidebarView::syncSelectionFromFolder()
{
    const std::optional<Folder> folder = m_manager.selectedFolder();
    if (m_selection || !folder)
        return;
    SidebarItem::ItemType type = SidebarItem::ItemType::library;
    for (const Folder& favorite : m_manager.favoriteFolders())
        if (favorite.id() == folder->id())
            type = SidebarItem::ItemType::favorite;
    setSelection(SidebarItem{*folder, type}.id());
}

void SidebarView::syncSelectionFromTag()
{
    const std::optional<QString> tag = m_manager.selectedTag();
    if (tag) {
        setSelection(*tag);
        return;
    }
    if (m_selection && m_manager.allTags().contains(*m_selection))
        setSelection(std::nullopt);
}

void SidebarView::syncSelectionFromRating()
{
    const std::optional<int> rating = m_manager.selectedRating();
    if (rating) {
        setSelection(SidebarRatingRow::selectionString(*rating));
        return;
    }
    // A tag may be named like a rating; clearing the rating filter leaves it selected.
    if (m_selection && isRatingSelection(*m_selection) &&
        !m_manager.allTags().contains(*m_selection))
        setSelection(std::nullopt);
}

namespace {

// The folder of a folder row's selection string, with the row's type; none for other
// selections.
std::optional<SidebarItem> folderSelection(const QString& selection)
{
    for (const auto type : {SidebarItem::ItemType::favorite, SidebarItem::ItemType::library}) {
        const QString prefix = itemTypeName(type) + QLatin1Char('-');
        if (!selection.startsWith(prefix))
            continue;
        const QUrl url(selection.mid(prefix.size()));
        if (!url.isLocalFile())
            return std::nullopt;
        return SidebarItem{Folder{url, std::nullopt}, type};
    }
    return std::nullopt;
}

} // namespace

void SidebarView::followRenamedFolder(const QUrl& oldURL, const QUrl& newURL)
{
    if (!m_selection || m_manager.allTags().contains(*m_selection))
        return;
    std::optional<SidebarItem> item = folderSelection(*m_selection);
    const QString oldPath = oldURL.toLocalFile();
    if (!item || !isPathInside(item->folder.path(), oldPath))
        return;
    item->folder.url =
        QUrl::fromLocalFile(newURL.toLocalFile() + item->folder.path().mid(oldPath.size()));
    // The manager moves its folder filter itself; only the row's string changes here.
    m_selection = item->id();
    showSelectionInList();
    emit selectionChanged(m_selection);
}

void SidebarView::scheduleSelectionCheck()
{
    QMetaObject::invokeMethod(this, &SidebarView::dropVanishedFolderSelection,
                              Qt::QueuedConnection);
}

void SidebarView::dropVanishedFolderSelection()
{
    if (!m_selection || m_manager.allTags().contains(*m_selection))
        return;
    const std::optional<SidebarItem> item = folderSelection(*m_selection);
    if (!item)
        return;
    const QString id = item->folder.id();
    bool present = false;
    if (item->type == SidebarItem::ItemType::favorite) {
        for (const Folder& favorite : m_manager.favoriteFolders())
            present = present || favorite.id() == id;
    } else {
        for (const Folder& root : m_manager.libraryFolders())
            present = present || FolderLibrary::findFolderInTree(id, root).has_value();
    }
    if (!present)
        setSelection(std::nullopt);
}

void SidebarView::listSelectionChanged()
{
    if (m_updatingList)
        return;
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        setSelection(std::nullopt);
    else
        setSelection(selectionOf(selected.first()));
    // The list may show another row with the same string (a tag named like a rating).
    showSelectionInList();
}

void SidebarView::showSelectionInList()
{
    ListUpdate update(m_updatingList);
    QTreeWidgetItem* target = nullptr;
    if (m_selection) {
        const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
        target = !selected.isEmpty() && selectionOf(selected.first()) == *m_selection
                     ? selected.first()
                     : itemForSelection(*m_selection);
    }
    if (target) {
        if (m_list->currentItem() != target || !target->isSelected())
            m_list->setCurrentItem(target);
    } else if (!m_list->selectedItems().isEmpty()) {
        m_list->clearSelection();
    }

    auto* row = target ? qobject_cast<SidebarRow*>(m_list->itemWidget(target, 0)) : nullptr;
    if (m_highlighted != row) {
        if (m_highlighted)
            m_highlighted->setSelected(false);
        m_highlighted = row;
    }
    if (row)
        row->setSelected(true);
}

// ---- Menus, focus and folders --------------------------------------------------------------

bool SidebarView::showContextMenu(QTreeWidgetItem* item, const QPoint& globalPos)
{
    QWidget* widget = item ? m_list->itemWidget(item, 0) : nullptr;
    QMenu* menu = nullptr;
    if (auto* folderRow = qobject_cast<FolderItemView*>(widget);
        folderRow && !folderRow->isRenaming())
        menu = folderRow->createContextMenu(folderRow);
    else if (auto* tagRow = qobject_cast<SidebarTagRow*>(widget))
        menu = tagRow->createContextMenu(tagRow);
    if (!menu)
        return false;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    return true;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::FocusIn && m_focusedField)
        m_focusedField->setValue(FocusableField::sidebar);
    if (event->type() == QEvent::ContextMenu &&
        (watched == m_list || watched == m_list->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QTreeWidgetItem* item = nullptr;
        QPoint globalPos = menuEvent->globalPos();
        if (menuEvent->reason() == QContextMenuEvent::Keyboard) {
            item = m_list->currentItem();
            if (item)
                globalPos = m_list->viewport()->mapToGlobal(m_list->visualItemRect(item).center());
        } else {
            item = m_list->itemAt(m_list->viewport()->mapFromGlobal(menuEvent->globalPos()));
        }
        if (showContextMenu(item, globalPos))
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
