#pragma once

#include "engine/SearchResult.h"
#include "platform/OwnedWork.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class ChineseClipService;
class MainWindowState;
class OrvManage;

// The main window's semantic search. It chooses the scope from the library's filter (a tag's
// files, the selected folder's listing, or the whole library), prints the search's console
// lines, runs the search in the window's engine and publishes the newest search's results in
// the window's state. Files the library deletes leave the results at once.
//
// The files of a tag scope are read off the GUI thread: the store may be busy for long (a
// recovery), and the window must stay usable meanwhile. GUI thread only; owned by the window.
class ContentSearch : public QObject {
    Q_OBJECT

public:
    static constexpr int topK = 20;

    // The search itself; tests replace the engine's database search to decide when each
    // search finishes.
    using SearchFunction = std::function<QFuture<QList<SearchResult>>(
        const QString& query, const std::optional<QStringList>& scope, int topK)>;

    ContentSearch(OrvManage& orvManager, MainWindowState& state, ChineseClipService& clipService,
                  QObject* parent = nullptr);
    ~ContentSearch() override;

    void setSearchFunction(SearchFunction search) { m_search = std::move(search); }

    // Starts a search for `query` once the events already queued have run; a search started
    // earlier no longer publishes.
    void start(const QString& query);
    // No running search publishes any more, and the state is no longer searching.
    void retire();

private:
    // The scope a search runs in. `paths` none = the whole library; `endsEmpty` = a tag or
    // folder scope without files, for which the search ends at once with no results.
    struct Scope {
        std::optional<QStringList> paths;
        bool endsEmpty = false;
        QString logLine;
    };
    QFuture<Scope> chooseScope();
    void perform(const QString& query, orv::LatestAnswer::Ticket ticket);
    void searchIn(const QString& query, const Scope& scope, orv::LatestAnswer::Ticket ticket);
    void dropDeletedResults(const QStringList& deletedPaths);

    OrvManage& m_orvManager;
    MainWindowState& m_state;
    ChineseClipService& m_clipService;
    SearchFunction m_search;
    orv::LatestAnswer m_latest;
    // The scope reads; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
