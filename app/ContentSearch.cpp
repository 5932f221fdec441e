/*
 * Runs the main window's semantic search so that only the newest search publishes. start takes a
 * ticket from m_latest and queues perform, which resolves the scope through chooseScope and passes
 * it on to searchIn. A tag scope is read on a worker; a folder or whole-library scope is ready at
 * once. The ticket is checked again at each step, so a newer start or a retire silences an older
 * search. Both end with the results and the searching flag in the window state. Results the
 * library reports deleted are removed from the state.
 */
#include "app/ContentSearch.h"

#include "app/MainWindowState.h"
#include "engine/ChineseClipService.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Console.h"
#include "platform/FutureWatch.h"

#include <QFileInfo>
#include <QSet>

ContentSearch::ContentSearch(OrvManage& orvManager, MainWindowState& state,
                             ChineseClipService& clipService, QObject* parent)
    : QObject(parent), m_orvManager(orvManager), m_state(state), m_clipService(clipService),
      m_search([this](const QString& query, const std::optional<QStringList>& scope, int k) {
          // The default search is the engine's database search; setSearchFunction replaces it.
          return m_clipService.searchWithDatabase(query, scope, k);
      })
{
    connect(&m_orvManager, &OrvManage::imagesDeleted, this, &ContentSearch::dropDeletedResults);
}

ContentSearch::~ContentSearch() = default;

void ContentSearch::start(const QString& query)
{
    m_state.setSearching(true);
    // Once a new ticket is asked for, an earlier search no longer publishes.
    const orv::LatestAnswer::Ticket ticket = m_latest.ask();
    // The scope is read when the search runs, after the events already queued.
    orv::OwnerChannel(this).send([this, query, ticket] { perform(query, ticket); });
}

void ContentSearch::retire()
{
    m_latest.dropAll();
    m_state.setSearching(false);
}

QFuture<ContentSearch::Scope> ContentSearch::chooseScope()
{
    if (const auto tag = m_orvManager.selectedTag()) {
        const TagsAndRatings* tags = &m_orvManager.tags();
        // Beside the library's other store reads: a busy store holds up no other work.
        return m_work.run(orv::Qos::Utility, [tags, tag = *tag](orv::OwnedWork::Stopping) {
            Scope scope;
            QStringList paths;
            for (const QString& path : tags->pathsWithTag(tag))
                if (QFileInfo::exists(path))
                    paths.append(path);
            scope.logLine = QStringLiteral("🔍 在tag '%1' 下的 %2 张照片中搜索")
                                .arg(tag, QString::number(paths.size()));
            // A tag whose files are all gone makes searchIn end at once with no results.
            scope.endsEmpty = paths.isEmpty();
            scope.paths = paths;
            return scope;
        });
    }
    // Folder and whole-library scopes need no store read, so they return as a ready future. With
    // no folder selected, paths stays unset, which means the whole library.
    Scope scope;
    if (const auto folder = m_orvManager.selectedFolder()) {
        QStringList paths;
        paths.reserve(m_orvManager.imageURLs().size());
        for (const QUrl& url : m_orvManager.imageURLs())
            paths.append(url.toLocalFile());
        scope.logLine =
            QStringLiteral("🔍 在文件夹 '%1' 下的 %2 张照片中搜索")
                .arg(QFileInfo(folder->path()).fileName(), QString::number(paths.size()));
        scope.endsEmpty = paths.isEmpty();
        scope.paths = paths;
    } else {
        scope.logLine = QStringLiteral("🔍 搜索全部照片");
    }
    return QtFuture::makeReadyFuture(scope);
}

void ContentSearch::perform(const QString& query, orv::LatestAnswer::Ticket ticket)
{
    if (!m_latest.isLatest(ticket))
        return; // a newer search or a cleared field has replaced this one
    orv::continueOn(chooseScope(), this, [this, query, ticket](const Scope& scope) {
        // Checked again because the tag read may finish after a newer search or a retire.
        if (m_latest.isLatest(ticket))
            searchIn(query, scope, ticket);
    });
}

void ContentSearch::searchIn(const QString& query, const Scope& scope,
                             orv::LatestAnswer::Ticket ticket)
{
    orv::logLine(scope.logLine);
    if (scope.endsEmpty) {
        // No search runs here, so the models-missing notice is cleared along with the results.
        m_latest.take(ticket);
        m_state.setSearchModelsMissing(false);
        m_state.setSearchResults({});
        m_state.setSearching(false);
        return;
    }
    // whenFinished: a search that was cancelled still ends the searching state, with no hits.
    orv::whenFinished(m_search(query, scope.paths, topK), this,
                      [this, ticket](const QFuture<QList<SearchResult>>& future) {
                          if (!m_latest.take(ticket))
                              return;
                          const QList<SearchResult> results =
                              future.resultCount() > 0 ? future.result() : QList<SearchResult>();
                          // Without its encoders the engine finds nothing for any words: say why.
                          m_state.setSearchModelsMissing(results.isEmpty() &&
                                                         !m_clipService.modelsLoaded() &&
                                                         !m_clipService.isLoadingModels());
                          m_state.setSearchResults(results);
                          m_state.setSearching(false);
                      });
}

void ContentSearch::dropDeletedResults(const QStringList& deletedPaths)
{
    // Results are matched by their URL's local path. The state is written only if something was
    // removed, so a deletion that touches no result leaves it alone.
    const QSet<QString> paths(deletedPaths.begin(), deletedPaths.end());
    QList<SearchResult> remaining;
    for (const SearchResult& result : m_state.searchResults())
        if (!paths.contains(result.url.toLocalFile()))
            remaining.append(result);
    if (remaining.size() != m_state.searchResults().size())
        m_state.setSearchResults(remaining);
}
