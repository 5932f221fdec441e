#pragma once

#include "platform/Dispatch.h"
#include "store/SqliteDatabase.h"
#include "store/StoredVector.h"
#include "store/VectorBlock.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <vector>

class SqliteStatement;

// The program's one SQLite database: image vectors, per-file tags and ratings, and tag
// vectors. Every statement runs on one serial queue; each public operation waits for its
// statements and returns their result. Failures print a console line and yield an empty
// result; they never throw. A file that any operation (or the open, or the check of the
// tag, rating and tag vector tables that runs on the queue right after the open) finds
// damaged, or that is not a database at all, is moved aside and replaced by a new database
// holding every row that could still be read from it; the operation then runs again on that.
// Another copy of the program may hold the file's lock: a statement waits for it, and an
// operation whose statement still found it held runs again, a few times, before it fails.
// An operation that has not started when the program (or a window) ends and the queue is
// held up for good is given up (orv::waitShouldGiveUp) and fails like the rest.
class EmbeddingStore {
public:
    // The process-wide store in the user's data folder, created on first use. It returns
    // at once: the open runs on the store's queue. It is never destroyed: the program's
    // end must not wait for a queue that a file system holds up for good, and everything
    // it wrote is in the file already.
    static EmbeddingStore& shared();

    // A store on the database in `databaseDirectory` (created when missing). An empty
    // directory means no location: nothing is opened and every operation fails softly.
    // The open (and any recovery it starts) runs on the store's queue, ahead of every
    // operation, so that constructing the store never waits for it.
    explicit EmbeddingStore(QString databaseDirectory);
    ~EmbeddingStore();
    EmbeddingStore(const EmbeddingStore&) = delete;
    EmbeddingStore& operator=(const EmbeddingStore&) = delete;

    // Why the store holds no usable database: the file could not be opened (or given its
    // tables), or it was damaged and could not be replaced. Every operation then fails for
    // the rest of the session.
    struct Unavailable {
        // notRegularFile: the database, or its journal, log or shared memory beside it, is
        // a pipe, a device or a link, which SQLite could wait on for ever.
        enum class Reason { cannotOpen, damaged, notRegularFile };
        QString databaseFile;
        Reason reason = Reason::cannotOpen;
        int systemError = 0;   // errno behind a failed open, 0 when none is known
        QString message;       // SQLite's words
        QString irregularFile; // the file that is not a regular file
    };
    // Why the database is unusable; none while it is usable, for a store without a
    // location, and when the wait for the queue was given up. Waits for the store's queue:
    // never call it on the queue.
    std::optional<Unavailable> unavailability();

    static QString databaseFileName() { return QStringLiteral("embeddings.sqlite3"); }
    static QString backupFileName() { return QStringLiteral("embeddings_corrupt_backup.sqlite3"); }

    // Called with the name of each step a recovery reaches, so that a test can stop the
    // process there; an empty function (the default) does nothing.
    static void setRecoveryStepHookForTesting(std::function<void(const char*)> hook);
    // Asked before a recovery puts its saved copy in the damaged file's place; when it
    // returns true, that rename fails. An empty function (the default) fails none.
    static void setRenameFailureHookForTesting(
        std::function<bool(const QString& from, const QString& to)> hook);
    // Waits until the open and the check of the tables after it have finished (and any
    // recovery they started). Never call it on the store's queue.
    void waitForStartCheckForTesting();

    // Queues `block` on the store's queue behind everything asked for before it and returns
    // at once, so that changes made one after another are stored in that order without a
    // caller waiting. The store's operations called from the block run right there, each
    // with its own recovery and retries. A queued block runs even when its caller goes; the
    // store's destruction runs what is queued. The future ends once `block` has run.
    QFuture<void> runInOrder(std::function<void()> block);

    // --- Image vectors --------------------------------------------------------------------

    // Inserts or replaces the vector row of `path`.
    void upsert(const QString& path, const std::optional<QString>& thumbnailPath,
                const std::vector<float>& vector, int dim, double mtime);
    // True when a row with exactly this path and exactly this mtime exists.
    bool hasVector(const QString& path, double mtime);
    // The rows of the given paths, in SQLite's order; rows with an empty BLOB are skipped.
    QList<StoredVector> fetch(const QStringList& paths);
    QList<StoredVector> fetchAll();
    // Runs `use` on the store's queue with the rows fetchAll would return, in the same
    // order, from the decoded block the store keeps in memory (read from the database the
    // first time, and again after the file was changed by another connection). Other
    // statements wait while `use` runs, so it should only read.
    void readAllVectors(const std::function<void(const VectorBlock&)>& use);
    int getImageCount();
    // Removes the vector, tag and rating rows of the given paths.
    void deletePaths(const QStringList& paths);
    // Removes the vector, tag and rating rows of every file strictly inside the folder.
    void deleteFolder(const QString& folderPath);
    QStringList fetchPathsWithPrefix(const QString& folderPath);
    // Console diagnostics after a folder removal.
    void verifyFolderDeletion(const QString& folderPath);
    void printDatabaseStatistics();
    // Moves the vector, tag and rating rows of every file strictly inside `fromFolder` to the
    // same relative path inside `toFolder`, in one transaction: either every row moves or
    // none does. Rows already stored under the new paths are replaced. False on failure.
    bool renameFolderPaths(const QString& fromFolder, const QString& toFolder);

    // --- Tags and ratings -----------------------------------------------------------------
    // The writes return false when their change was not stored; a change with nothing to do
    // (an empty tag, a rename in letter case only) counts as stored.
    //
    // Adding a tag or a rating for one file may be given a check that is asked on the store's
    // queue right before the write: a deletion of the file and of its rows cannot then come between
    // the answer and the write. When it answers false, nothing is written and the write returns
    // false.
    using FileCheck = std::function<bool(const QString& path)>;

    QStringList getTags(const QString& path);
    bool addTag(const QString& path, const QString& tag, const FileCheck& fileIsThere = {});
    bool removeTag(const QString& path, const QString& tag);
    // Replaces one tag of a file in one transaction; a change of letter case only is ignored.
    bool renameTag(const QString& path, const QString& oldTag, const QString& newTag);
    QStringList listAllTags();
    // The stored tags a completion of up to `limit` entries chooses from: the distinct tags
    // that start with the trimmed `prefix` ignoring ASCII case (wildcards match literally),
    // ordered by their lower-cased text, at most max(3 x limit, 20) of them. Tags that differ
    // only in case are all listed. A blank prefix reads nothing and gives none.
    QStringList suggestTags(const QString& prefix, int limit);
    int getTagCount(const QString& tag);
    bool deleteTagGlobally(const QString& tag);
    QStringList fetchPathsByTag(const QString& tag);
    // A rating outside 1...5, or none, clears the file's rating.
    bool setRating(const QString& path, std::optional<int> rating,
                   const FileCheck& fileIsThere = {});
    std::optional<int> getRating(const QString& path);
    // The ratings of the given paths that have one, read in one statement (or one per
    // statement's worth of paths), for sorting a whole listing at once.
    QHash<QString, int> getRatings(const QStringList& paths);
    QStringList fetchPathsByRating(int rating);
    int getRatingCount(int rating);

    // --- Tag vectors ----------------------------------------------------------------------

    void storeTagVector(const QString& tag, const std::vector<float>& vector);
    // Stores several tag vectors in one transaction (empty vectors are skipped), so a batch
    // costs one disk sync instead of one per tag. Failures print the storeTagVector lines.
    void storeTagVectors(const QList<std::pair<QString, std::vector<float>>>& vectors);
    std::optional<std::vector<float>> loadTagVector(const QString& tag);
    QHash<QString, std::vector<float>> loadAllTagVectors();
    int tagVectorCount();
    // Deletes the vector of every tag not in `tagsToKeep`.
    void cleanupObsoleteTagVectors(const QSet<QString>& tagsToKeep);

private:
    std::optional<QString> databaseDirectory() const;
    void openDatabase();
    bool createTables();
    // Runs one operation's statements on the queue. When they find the file damaged, the
    // file is replaced by a new database holding every row that could still be read, and
    // the statements run once more on it, so that the caller gets the answer of what
    // survived instead of nothing.
    template <typename F> auto onQueue(F&& block) -> std::invoke_result_t<F>;

    // For the statement that just failed: prints "❌ <logName> <stage> error: <message>".
    // True when the failure is damage to the file, or another connection's lock held longer
    // than the wait for it; the caller then stops its statements, and once they are
    // finalized the operation recovers, or runs again.
    enum class DamageNotice { Silent, Announce };
    bool reportFailure(const char* logName, const char* stage,
                       DamageNotice notice = DamageNotice::Announce);
    // The same for statements whose ordinary failures print nothing.
    bool reportIfDamaged(const char* logName, const char* stage,
                         DamageNotice notice = DamageNotice::Announce);
    // After a read loop: true (with the failure line) when it stopped before the last row.
    bool readFailed(int stepResult, const char* logName);
    // Whether a read that failed answers with what it has: not when the operation is about
    // to run again (after a recovery, or for a lock), which answers then.
    bool answersFailedRead() const { return !m_damageNoted && (!m_busyNoted || m_lastAttempt); }
    // Remembers, while the running operation may recover, that the file is damaged.
    void noteDamage(DamageNotice notice);
    // Recovers when damage was noted since the operation began; true when a new database
    // is open.
    bool recoverNotedDamage();
    // Copies what can still be read from the damaged file into a new database, then moves
    // the damaged file aside and puts the new one in its place. Runs inside the operation
    // that saw the damage.
    bool recoverDatabase();
    bool replaceDamagedDatabase();
    QString databaseFilePath() const;
    struct SalvageCounts {
        int tags = 0;
        int ratings = 0;
        int images = 0;
        int tagVectors = 0;
        int unreadableStretches = 0;
    };
    // Writes the readable rows of `damagedFile` into a new database beside it, which takes
    // its final temporary name only once complete. None when it cannot be written.
    std::optional<SalvageCounts> writeSalvagedDatabase(const QString& damagedFile);
    std::optional<SalvageCounts> salvageRows(const QString& damagedFile, SqliteDatabase& target);
    static void logSalvage(const SalvageCounts& counts);
    // At the open: completes a recovery that was stopped after its new database was
    // written but before that replaced the damaged file.
    void finishInterruptedRecovery();
    // Checks the tables one by one on the queue, from `table` on, and recovers when one is
    // damaged, so that damage is found before a read or a write happens to reach it.
    void checkAtStart(std::size_t table);
    void checkTable(const char* table);

    int countImages();
    int countTagVectors();
    QStringList readTexts(const char* sql, const QString& argument, const char* logName);
    // The number of path parameters one statement may carry on this connection.
    int maxParametersPerStatement() const;

    // The whole table's vectors, kept current by every write of this store while
    // m_vectorBlockCurrent; not current until the first whole-library read, and again after
    // a write it cannot follow row by row. A block that is not current keeps its memory
    // for the next read to fill.
    VectorBlock m_vectorBlock;
    bool m_vectorBlockCurrent = false;
    void dropVectorBlock() { m_vectorBlockCurrent = false; }
    // SQLite's data_version when the block was read: it changes when another connection
    // commits.
    int m_vectorBlockVersion = 0;
    int dataVersion();

    QString m_directory;
    // Set while no usable database is open (queue state, or the opening thread's).
    std::optional<Unavailable> m_unavailable;
    // Declared before the queue so the queue's worker has stopped when it is closed.
    SqliteDatabase m_db;
    // Set when the store goes away: stops the start check.
    std::atomic<bool> m_closing = false;
    std::promise<void> m_startCheck;
    std::shared_future<void> m_startCheckDone;
    orv::SerialQueue m_queue;
    // Queue state of the running operation: whether a damage it reports starts a
    // recovery (not while recovering, nor in the rerun after one), and whether it did.
    bool m_recoveryArmed = false;
    bool m_damageNoted = false;
    // Queue state of the running operation: a statement found the file locked by another
    // connection; and whether the operation may not run again for that.
    bool m_busyNoted = false;
    bool m_lastAttempt = true;
    static constexpr int kAttemptsWhileLocked = 3;
};

template <typename F> auto EmbeddingStore::onQueue(F&& block) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    auto answer = m_queue.syncUnlessGivenUp([&]() -> R {
        const auto since = std::chrono::steady_clock::now();
        for (int attempt = 1;; ++attempt) {
            m_recoveryArmed = true;
            m_busyNoted = false;
            m_lastAttempt = attempt == kAttemptsWhileLocked || orv::waitShouldGiveUp(since);
            if constexpr (std::is_void_v<R>) {
                block();
                if (recoverNotedDamage())
                    block();
                if (!m_busyNoted || m_lastAttempt)
                    return;
            } else {
                auto result = block();
                if (recoverNotedDamage())
                    result = block();
                if (!m_busyNoted || m_lastAttempt)
                    return result;
            }
        }
    });
    // An operation given up before it started fails as one that found no database.
    if constexpr (std::is_void_v<R>)
        (void)answer;
    else
        return answer ? std::move(*answer) : R{};
}
