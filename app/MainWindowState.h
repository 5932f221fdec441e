#pragma once

#include "app/FocusState.h"
#include "engine/SearchResult.h"
#include "library/ImageMetadata.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>

// The view state one main window shares among its columns: the sidebar, the grid, the
// inline viewer and the inspector read it and change it only through these setters, and
// redraw on the signals. Every setter announces real changes only. GUI thread only.
class MainWindowState : public QObject {
    Q_OBJECT

public:
    explicit MainWindowState(QObject* parent = nullptr);

    FocusState& focusedField() { return m_focusedField; }

    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);

    // The viewer's view of the selection: any one selected URL, or none. Writing a URL
    // selects only it; writing none empties the selection.
    std::optional<QUrl> selectedImageURL() const;
    void setSelectedImageURL(const std::optional<QUrl>& url);

    const std::optional<ImageMetadata>& imageMetadata() const { return m_imageMetadata; }
    void setImageMetadata(const std::optional<ImageMetadata>& metadata);
    // True once the single selected photo's camera data was read for and could not be: the
    // file cannot be read. Announced through imageMetadataChanged().
    bool isImageMetadataUnreadable() const { return m_imageMetadataUnreadable; }
    void setImageMetadataUnreadable(bool unreadable);

    bool isDetailViewActive() const { return m_isDetailViewActive; }
    void setDetailViewActive(bool active);

    const QList<SearchResult>& searchResults() const { return m_searchResults; }
    // Always announced: results of two searches may hold the same files with new scores.
    void setSearchResults(const QList<SearchResult>& results);

    bool isSearching() const { return m_isSearching; }
    void setSearching(bool searching);

    // The last search found nothing because the window's engine has no search models.
    bool searchModelsMissing() const { return m_searchModelsMissing; }
    void setSearchModelsMissing(bool missing);

    bool isInspectorCollapsed() const { return m_isInspectorCollapsed; }
    void setInspectorCollapsed(bool collapsed);

signals:
    void searchTextChanged(const QString& text);
    void selectionChanged();
    void imageMetadataChanged();
    void detailViewActiveChanged(bool active);
    void searchResultsChanged();
    void isSearchingChanged(bool searching);
    void searchModelsMissingChanged(bool missing);
    void inspectorCollapsedChanged(bool collapsed);

private:
    FocusState m_focusedField;
    QString m_searchText;
    QSet<QUrl> m_selection;
    std::optional<ImageMetadata> m_imageMetadata;
    bool m_imageMetadataUnreadable = false;
    bool m_isDetailViewActive = false;
    QList<SearchResult> m_searchResults;
    bool m_isSearching = false;
    bool m_searchModelsMissing = false;
    bool m_isInspectorCollapsed = false;
};
