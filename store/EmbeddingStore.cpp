#include "store/EmbeddingStore.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "store/DatabaseSalvage.h"
#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"
#include "store/StoredRowShapes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <utility>

using orv::logLine;
using storesupport::logStatementError;

namespace {

const char* const kSchema = R"(CREATE TABLE IF NOT EXISTS images (
    path TEXT PRIMARY KEY,
    thumbnail_path TEXT,
    vector BLOB NOT NULL,
    dim INTEGER NOT NULL,
    mtime REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_images_mtime ON images(mtime);

-- Tags table: store one row per (path, tag)
CREATE TABLE IF NOT EXISTS image_tags (
    path TEXT NOT NULL,
    tag TEXT NOT NULL,
    PRIMARY KEY(path, tag)
);
CREATE INDEX IF NOT EXISTS idx_image_tags_tag ON image_tags(tag);
CREATE INDEX IF NOT EXISTS idx_image_tags_path ON image_tags(path);
-- Tag completion walks the distinct tags of a case-insensitive prefix through this index.
CREATE INDEX IF NOT EXISTS idx_image_tags_lower_tag ON image_tags(LOWER(tag), tag);

-- Ratings table: store one row per image path with rating 1-5
CREATE TABLE IF NOT EXISTS image_ratings (
    path TEXT PRIMARY KEY,
    rating INTEGER NOT NULL CHECK(rating >= 1 AND rating <= 5)
);
CREATE INDEX IF NOT EXISTS idx_image_ratings_rating ON image_ratings(rating);

-- Tag vectors table: store precomputed tag vectors
CREATE TABLE IF NOT EXISTS tag_vectors (
    tag TEXT PRIMARY KEY,
    vector BLOB NOT NULL,
    dim INTEGER NOT NULL,
    created_time REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tag_vectors_created_time ON tag_vectors(created_time);)";

// Names tried, in order, for the copy of a damaged database. An earlier backup is never
// replaced: it may hold the only copy of what an earlier damage cost.
QString backupCandidate(const QDir& dir, int attempt)
{
    if (attempt == 0)
        return dir.filePath(EmbeddingStore::backupFileName());
    return dir.filePath(QStringLiteral("embeddings_corrupt_backup-%1.sqlite3").arg(attempt + 1));
}

// Moves the damaged file to the first free backup name and returns that name. The
// journal files that belong to it travel along, so the new database never rolls back a
// journal of the old one.
std::optional<QString> moveAside(const QString& path, QString* error)
{
    const QDir dir = QFileInfo(path).dir();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString backup = backupCandidate(dir, attempt);
        if (QFileInfo::exists(backup))
            continue;
        QFile file(path);
        // QFile::rename never replaces an existing file.
        if (!file.rename(backup)) {
            if (QFileInfo::exists(backup))
                continue;
            *error = file.errorString();
            return std::nullopt;
        }
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const QString sidecar = path + QLatin1String(suffix);
            if (QFileInfo::exists(sidecar))
                QFile::rename(sidecar, backup + QLatin1String(suffix));
        }
        return backup;
    }
    *error = QStringLiteral("no free backup name beside %1").arg(path);
    return std::nullopt;
}

// While a recovery writes the rows it saved into a new database, the file has this name;
// once complete it takes the second name until it replaces the damaged file.
QString salvagingFileName()
{
    return QStringLiteral("embeddings_recovering.sqlite3");
}
QString salvagedFileName()
{
    return QStringLiteral("embeddings_recovered.sqlite3");
}

void removeDatabaseFile(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + QLatin1String("-journal"));
}

bool existsOrDangles(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Makes the renames done in `directory` durable before a later step relies on them.
void syncDirectory(const QString& directory)
{
    const int fd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::function<void(const char*)>& recoveryStepHook()
{
    static std::function<void(const char*)> hook;
    return hook;
}

void reachedRecoveryStep(const char* step)
{
    if (recoveryStepHook())
        recoveryStepHook()(step);
}

std::function<bool(const QString&, const QString&)>& renameFailureHook()
{
    static std::function<bool(const QString&, const QString&)> hook;
    return hook;
}

bool renameDatabaseFile(const QString& from, const QString& to)
{
    if (renameFailureHook() && renameFailureHook()(from, to))
        return false;
    return QFile::rename(from, to);
}

} // namespace

EmbeddingStore& EmbeddingStore::shared()
{
    static EmbeddingStore* store = new EmbeddingStore(orv::appSupportDirectory());
    return *store;
}

EmbeddingStore::EmbeddingStore(QString databaseDirectory)
    : m_directory(std::move(databaseDirectory)),
      m_startCheckDone(m_startCheck.get_future().share()),
      m_queue(QStringLiteral("com.orvanta.embeddingstore"), orv::Qos::Utility)
{
    // The open runs first on the queue, so every operation waits for it, and a file found
    // damaged (or not a database at all) is replaced before the first one. Its first user,
    // the GUI thread included, does not wait: a recovery can take long.
    m_queue.async([this] {
        if (m_closing) {
            m_startCheck.set_value();
            return;
        }
        finishInterruptedRecovery();
        m_recoveryArmed = true;
        openDatabase();
        createTables();
        recoverNotedDamage();
        checkAtStart(0);
    });
}

EmbeddingStore::~EmbeddingStore()
{
    // A start check still queued or running is of no use any more: stop it rather than
    // wait for it.
    m_closing = true;
}

void EmbeddingStore::setRecoveryStepHookForTesting(std::function<void(const char*)> hook)
{
    recoveryStepHook() = std::move(hook);
}

void EmbeddingStore::setRenameFailureHookForTesting(
    std::function<bool(const QString&, const QString&)> hook)
{
    renameFailureHook() = std::move(hook);
}

void EmbeddingStore::waitForStartCheckForTesting()
{
    m_startCheckDone.wait();
}

QFuture<void> EmbeddingStore::runInOrder(std::function<void()> block)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    m_queue.async([promise, block = std::move(block)] {
        block();
        promise->finish();
    });
    return done;
}

std::optional<QString> EmbeddingStore::databaseDirectory() const
{
    if (m_directory.isEmpty())
        return std::nullopt;
    // A folder that cannot be created shows up as a failed open right after.
    QDir().mkpath(m_directory);
    return m_directory;
}

void EmbeddingStore::openDatabase()
{
    const std::optional<QString> directory = databaseDirectory();
    if (!directory)
        return;
    const QString path = QDir(*directory).filePath(databaseFileName());
    logLine(QStringLiteral("🗄️ SQLite 数据库路径: ") + path);

    QString error;
    if (!m_db.open(path, &error)) {
        logLine(QStringLiteral("❌ Failed to open embeddings DB: ") + error);
        m_unavailable =
            Unavailable{path, Unavailable::Reason::cannotOpen, m_db.openSystemError(), error, {}};
        if (!m_db.irregularFile().isEmpty()) {
            m_unavailable->reason = Unavailable::Reason::notRegularFile;
            m_unavailable->irregularFile = m_db.irregularFile();
        }
        return;
    }
    logLine(QStringLiteral("✅ SQLite 数据库打开成功"));

    if (!QFileInfo::exists(path))
        return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(QFile::encodeName(path).toStdString(), ec);
    if (ec) {
        logLine(QStringLiteral("⚠️ 无法获取数据库文件信息: ") +
                QString::fromStdString(ec.message()));
        return;
    }
    logLine(QStringLiteral("📊 数据库文件大小: ") +
            orv::fixedText(static_cast<double>(size) / 1048576.0, 2) + QStringLiteral(" MB"));
}

bool EmbeddingStore::createTables()
{
    QString error;
    if (!m_db.exec(kSchema, &error)) {
        logLine(QStringLiteral("❌ Failed to create tables: ") + error);
        if (m_db.reportsDamage())
            noteDamage(DamageNotice::Announce);
        // Another copy holding the file for longer than the wait makes it no less usable.
        else if (m_db && !m_db.reportsBusy())
            m_unavailable =
                Unavailable{databaseFilePath(), Unavailable::Reason::cannotOpen, 0, error, {}};
        return false;
    }
    m_unavailable.reset();
    logLine(QStringLiteral("✅ 数据库表结构检查/创建完成"));
    // Runs on the queue (the open's block, or the recovering operation's): the counts
    // must not wait for it.
    logLine(QStringLiteral("📈 当前数据库中的图片记录数: ") + QString::number(countImages()));
    logLine(QStringLiteral("🏷️ 当前数据库中的标签向量数: ") +
            QString::number(countTagVectors()));
    return true;
}

std::optional<EmbeddingStore::Unavailable> EmbeddingStore::unavailability()
{
    return m_queue.syncUnlessGivenUp([this] { return m_unavailable; }).value_or(std::nullopt);
}

QString EmbeddingStore::databaseFilePath() const
{
    return QDir(m_directory).filePath(databaseFileName());
}

bool EmbeddingStore::recoverDatabase()
{
    const bool recovered = replaceDamagedDatabase();
    // A failed open names its own cause; otherwise the damage is the cause.
    if (!recovered && !m_unavailable)
        m_unavailable = Unavailable{databaseFilePath(), Unavailable::Reason::damaged, 0, {}, {}};
    return recovered;
}

bool EmbeddingStore::replaceDamagedDatabase()
{
    logLine(QStringLiteral("🔄 开始数据库恢复流程..."));
    dropVectorBlock();
    m_db.close();

    const std::optional<QString> directory = databaseDirectory();
    std::optional<SalvageCounts> salvaged;
    if (directory) {
        const QString path = QDir(*directory).filePath(databaseFileName());
        if (existsOrDangles(path)) {
            // The rows that can still be read go into a new file first, and the damaged
            // file is replaced only once that is complete: a stop at any step leaves either
            // the damaged file or every row saved from it, never an empty database.
            salvaged = writeSalvagedDatabase(path);
            if (!salvaged) {
                logLine(QStringLiteral("❌ 数据库恢复失败: 无法写入恢复的数据"));
                return false;
            }
            QString error;
            const std::optional<QString> backup = moveAside(path, &error);
            if (!backup) {
                logLine(QStringLiteral("⚠️ 备份损坏数据库失败: ") + error);
                // Opening the damaged file again would only fail again later, and writing
                // into it could cost what is still readable: stay closed instead.
                logLine(QStringLiteral("❌ 数据库恢复失败: 损坏的数据库文件无法移走"));
                removeDatabaseFile(QDir(*directory).filePath(salvagedFileName()));
                return false;
            }
            syncDirectory(*directory);
            logLine(QStringLiteral("📦 已备份损坏的数据库到: ") + *backup);
            reachedRecoveryStep("moved aside");
        }
    }

    logLine(QStringLiteral("🆕 重新创建数据库..."));
    if (salvaged) {
        const QDir dir(*directory);
        if (!renameDatabaseFile(dir.filePath(salvagedFileName()),
                                dir.filePath(databaseFileName()))) {
            // A new database opened here would take this session's writes, and the next
            // start would put the saved rows over it: stay closed and keep both files, so
            // that the next start puts the saved rows in place.
            logLine(QStringLiteral("❌ 数据库恢复失败"));
            return false;
        }
        syncDirectory(dir.path());
        reachedRecoveryStep("replaced");
    }
    openDatabase();
    if (!m_db || !createTables()) {
        logLine(QStringLiteral("❌ 数据库恢复失败"));
        return false;
    }
    if (salvaged)
        logSalvage(*salvaged);
    logLine(QStringLiteral("✅ 数据库恢复完成"));
    return true;
}

std::optional<EmbeddingStore::SalvageCounts>
EmbeddingStore::writeSalvagedDatabase(const QString& damagedFile)
{
    const QDir dir = QFileInfo(damagedFile).dir();
    const QString writing = dir.filePath(salvagingFileName());
    const QString written = dir.filePath(salvagedFileName());
    removeDatabaseFile(writing);
    removeDatabaseFile(written);
    std::optional<SalvageCounts> counts;
    {
        SqliteDatabase target;
        if (target.open(writing, nullptr) && target.exec(kSchema, nullptr))
            counts = salvageRows(damagedFile, target);
    }
    if (counts)
        reachedRecoveryStep("written");
    if (counts && QFile::rename(writing, written)) {
        syncDirectory(dir.path());
        reachedRecoveryStep("salvaged");
        return counts;
    }
    removeDatabaseFile(writing);
    return std::nullopt;
}

std::optional<EmbeddingStore::SalvageCounts> EmbeddingStore::salvageRows(const QString& damagedFile,
                                                                         SqliteDatabase& target)
{
    // Tags and ratings first: nothing can compute them again.
    DatabaseSalvage salvage(damagedFile, target);
    SalvageCounts counts;
    // A row on a page that cannot be read may still have copies in intact index pages.
    counts.tags = salvage.copyTable("image_tags", {"path", "tag"}) +
                  salvage.copyFromIndexes("image_tags", {"path", "tag"},
                                          {{"sqlite_autoindex_image_tags_1", {"path", "tag"}}});
    reachedRecoveryStep("tags salvaged");
    counts.ratings = salvage.copyTable("image_ratings", {"path", "rating"}) +
                     salvage.copyFromIndexes("image_ratings", {"path", "rating"},
                                             {{"sqlite_autoindex_image_ratings_1", {"path"}},
                                              {"idx_image_ratings_rating", {"rating"}}});
    counts.images =
        salvage.copyTable("images", {"path", "thumbnail_path", "vector", "dim", "mtime"});
    counts.tagVectors = salvage.copyTable("tag_vectors", {"tag", "vector", "dim", "created_time"});
    // Then whatever no tree leads to any more, from the pages themselves.
    const QList<int> fromPages = salvage.copyFromPages(storedRowShapes());
    counts.tags += fromPages[0];
    counts.ratings += fromPages[1];
    counts.images += fromPages[2];
    counts.tagVectors += fromPages[3];
    counts.unreadableStretches = salvage.unreadableStretches();
    if (salvage.writeFailed())
        return std::nullopt;
    return counts;
}

void EmbeddingStore::logSalvage(const SalvageCounts& counts)
{
    logLine(
        QStringLiteral(
            "🩹 从损坏的数据库中救回 %1 行: 标签 %2, 评级 %3, 图片向量 %4, "
            "标签向量 %5")
            .arg(counts.tags + counts.ratings + counts.images + counts.tagVectors)
            .arg(counts.tags)
            .arg(counts.ratings)
            .arg(counts.images)
            .arg(counts.tagVectors));
    if (counts.unreadableStretches > 0)
        logLine(QStringLiteral("⚠️ 损坏的数据库中有 %1 处无法读取")
                    .arg(counts.unreadableStretches));
}

void EmbeddingStore::finishInterruptedRecovery()
{
    const std::optional<QString> directory = databaseDirectory();
    if (!directory)
        return;
    const QDir dir(*directory);
    // A copy that was still being written is incomplete; the damaged file it was read from
    // is still in place and is recovered again once its damage is found.
    removeDatabaseFile(dir.filePath(salvagingFileName()));
    const QString written = dir.filePath(salvagedFileName());
    if (!QFileInfo::exists(written))
        return;
    // A complete copy is only left behind by a recovery that stopped before it replaced
    // the damaged file: finish that.
    logLine(QStringLiteral("🔄 继续上次中断的数据库恢复..."));
    const QString path = dir.filePath(databaseFileName());
    if (existsOrDangles(path)) {
        QString error;
        const std::optional<QString> backup = moveAside(path, &error);
        if (!backup) {
            logLine(QStringLiteral("⚠️ 备份损坏数据库失败: ") + error);
            return;
        }
        syncDirectory(dir.path());
        logLine(QStringLiteral("📦 已备份损坏的数据库到: ") + *backup);
    }
    if (QFile::rename(written, path)) {
        syncDirectory(dir.path());
        logLine(QStringLiteral("✅ 数据库恢复完成"));
    }
}

void EmbeddingStore::checkAtStart(std::size_t table)
{
    // Only the small tables whose rows cannot be made again: checking the image vectors
    // takes long enough on a large library to stall every call behind it, the window's
    // included. Damage there is found by the read that meets it, and vectors are computed
    // again from the thumbnails. Each table is checked in its own block, so an operation
    // asked for meanwhile waits for one table's check at most.
    static constexpr const char* kCheckedTables[] = {"image_tags", "image_ratings", "tag_vectors"};
    if (table == std::size(kCheckedTables) || m_closing || !m_db) {
        m_startCheck.set_value();
        return;
    }
    m_queue.async([this, table] {
        checkTable(kCheckedTables[table]);
        checkAtStart(table + 1);
    });
}

void EmbeddingStore::checkTable(const char* table)
{
    if (m_closing || !m_db)
        return;
    m_recoveryArmed = true;
    sqlite3_progress_handler(
        m_db.get(), 1000,
        [](void* closing) -> int { return static_cast<std::atomic<bool>*>(closing)->load(); },
        &m_closing);
    {
        SqliteStatement check(m_db, QStringLiteral("PRAGMA quick_check(%1)").arg(table));
        if (!check.isValid()) {
            reportIfDamaged("quick_check", "prepare");
        } else {
            int rc = SQLITE_OK;
            QString problem;
            while ((rc = check.step()) == SQLITE_ROW) {
                const QString line = check.columnText(0);
                if (line != QLatin1String("ok") && problem.isEmpty())
                    problem = line.simplified();
            }
            if (!problem.isEmpty()) {
                logLine(QStringLiteral("❌ 数据库完整性检查失败: ") + problem);
                noteDamage(DamageNotice::Announce);
            } else if (rc != SQLITE_DONE) {
                reportIfDamaged("quick_check", "step");
            }
        }
    }
    sqlite3_progress_handler(m_db.get(), 0, nullptr, nullptr);
    recoverNotedDamage();
}

void EmbeddingStore::noteDamage(DamageNotice notice)
{
    if (!m_recoveryArmed)
        return;
    if (notice == DamageNotice::Announce && !m_damageNoted)
        logLine(QStringLiteral("🚨 检测到数据库损坏，尝试恢复..."));
    m_damageNoted = true;
}

bool EmbeddingStore::recoverNotedDamage()
{
    m_recoveryArmed = false;
    if (!std::exchange(m_damageNoted, false))
        return false;
    return recoverDatabase();
}

bool EmbeddingStore::reportFailure(const char* logName, const char* stage, DamageNotice notice)
{
    logStatementError(logName, stage, m_db.errorMessage());
    if (m_db.reportsBusy()) {
        m_busyNoted = true;
        return true;
    }
    if (!m_db.reportsDamage())
        return false;
    noteDamage(notice);
    return true;
}

bool EmbeddingStore::reportIfDamaged(const char* logName, const char* stage, DamageNotice notice)
{
    return (m_db.reportsDamage() || m_db.reportsBusy()) && reportFailure(logName, stage, notice);
}

bool EmbeddingStore::readFailed(int stepResult, const char* logName)
{
    if (stepResult == SQLITE_DONE || stepResult == SQLITE_ROW)
        return false;
    reportFailure(logName, "step");
    return true;
}

int EmbeddingStore::maxParametersPerStatement() const
{
    // Well below SQLite's parameter limit (999 in older builds); larger lists go in
    // several statements instead of failing to compile.
    constexpr int kPathsPerStatement = 500;
    if (!m_db)
        return kPathsPerStatement;
    return std::clamp(sqlite3_limit(m_db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 1,
                      kPathsPerStatement);
}

QStringList EmbeddingStore::readTexts(const char* sql, const QString& argument, const char* logName)
{
    QStringList texts;
    SqliteStatement statement(m_db, sql);
    if (!statement.isValid()) {
        reportFailure(logName, "prepare");
        return texts;
    }
    statement.bindText(1, argument);
    int rc = SQLITE_OK;
    while ((rc = statement.step()) == SQLITE_ROW) {
        if (!statement.isNull(0))
            texts << statement.columnText(0);
    }
    readFailed(rc, logName);
    return texts;
}
