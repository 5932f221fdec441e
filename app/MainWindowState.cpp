/*
 * Setters for one window's shared view state. Each compares the new value with the stored one and
 * emits only on a difference, except setSearchResults, which always emits. The metadata and its
 * unreadable flag share imageMetadataChanged, so a listener rereads both.
 */
#include "app/MainWindowState.h"

MainWindowState::MainWindowState(QObject* parent) : QObject(parent) {}

void MainWindowState::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    emit searchTextChanged(text);
}

void MainWindowState::setSelection(const QSet<QUrl>& selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    emit selectionChanged();
}

std::optional<QUrl> MainWindowState::selectedImageURL() const
{
    if (m_selection.isEmpty())
        return std::nullopt;
    // With several URLs selected, which one is returned follows QSet's hash order, not the order
    // of selection.
    return *m_selection.constBegin();
}

void MainWindowState::setSelectedImageURL(const std::optional<QUrl>& url)
{
    // Goes through setSelection, so writing the URL that is already the only one selected compares
    // equal and emits nothing.
    setSelection(url ? QSet<QUrl>{*url} : QSet<QUrl>{});
}

void MainWindowState::setImageMetadata(const std::optional<ImageMetadata>& metadata)
{
    if (m_imageMetadata == metadata)
        return;
    m_imageMetadata = metadata;
    emit imageMetadataChanged();
}

void MainWindowState::setImageMetadataUnreadable(bool unreadable)
{
    if (m_imageMetadataUnreadable == unreadable)
        return;
    m_imageMetadataUnreadable = unreadable;
    emit imageMetadataChanged();
}

void MainWindowState::setDetailViewActive(bool active)
{
    if (m_isDetailViewActive == active)
        return;
    m_isDetailViewActive = active;
    emit detailViewActiveChanged(active);
}

void MainWindowState::setSearchResults(const QList<SearchResult>& results)
{
    m_searchResults = results;
    emit searchResultsChanged();
}

void MainWindowState::setSearching(bool searching)
{
    if (m_isSearching == searching)
        return;
    m_isSearching = searching;
    emit isSearchingChanged(searching);
}

void MainWindowState::setSearchModelsMissing(bool missing)
{
    if (m_searchModelsMissing == missing)
        return;
    m_searchModelsMissing = missing;
    emit searchModelsMissingChanged(missing);
}

void MainWindowState::setInspectorCollapsed(bool collapsed)
{
    if (m_isInspectorCollapsed == collapsed)
        return;
    m_isInspectorCollapsed = collapsed;
    emit inspectorCollapsedChanged(collapsed);
}
