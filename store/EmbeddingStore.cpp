#include "store/EmbeddingStore.h"

#include "platform/Console.h"
#include "platform/Paths.h"
#include "store/DatabaseSalvage.h"
#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>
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

} // namespace

EmbeddingStore& EmbeddingStore::shared()
{
    static EmbeddingStore store(orv::appSupportDirectory());
    return store;
}

EmbeddingStore::EmbeddingStore(QString databaseDirectory)
    : m_directory(std::move(databaseDirectory)),
      m_queue(QStringLiteral("com.orvanta.embeddingstore"), orv::Qos::Utility)
{
    // Nobody else can reach the store yet, so the open runs on this thread; a file found
    // damaged (or not a database at all) is replaced before the first operation.
    m_recoveryArmed = true;
    openDatabase();
    createTables();
    recoverNotedDamage();
}

EmbeddingStore::~EmbeddingStore() = default;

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
        return false;
    }
    logLine(QStringLiteral("✅ 数据库表结构检查/创建完成"));
    // Runs on the opening thread (or inside the recovering operation's block): the queue
    // must not be waited on here.
    logLine(QStringLiteral("📈 当前数据库中的图片记录数: ") + QString::number(countImages()));
    logLine(QStringLiteral("🏷️ 当前数据库中的标签向量数: ") +
            QString::number(countTagVectors()));
    return true;
}

bool EmbeddingStore::recoverDatabase()
{
    logLine(QStringLiteral("🔄 开始数据库恢复流程..."));
    m_vectorBlock.reset();
    m_db.close();

    std::optional<QString> backup;
    if (const std::optional<QString> directory = databaseDirectory()) {
        const QString path = QDir(*directory).filePath(databaseFileName());
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
            QString error;
            backup = moveAside(path, &error);
            if (backup) {
                logLine(QStringLiteral("📦 已备份损坏的数据库到: ") + *backup);
            } else {
                logLine(QStringLiteral("⚠️ 备份损坏数据库失败: ") + error);
                // Opening the damaged file again would only fail again later, and writing
                // into it could cost what is still readable: stay closed instead.
                logLine(QStringLiteral("❌ 数据库恢复失败: 损坏的数据库文件无法移走"));
                return false;
            }
        }
    }

    logLine(QStringLiteral("🆕 重新创建数据库..."));
    openDatabase();
    if (!m_db || !createTables()) {
        logLine(QStringLiteral("❌ 数据库恢复失败"));
        return false;
    }
    if (backup)
        salvageRows(*backup);
    logLine(QStringLiteral("✅ 数据库恢复完成"));
    return true;
}

void EmbeddingStore::salvageRows(const QString& damagedFile)
{
    // Tags and ratings first: nothing can compute them again.
    DatabaseSalvage salvage(damagedFile, m_db);
    // A row on a page that cannot be read may still have copies in intact index pages.
    const int tags = salvage.copyTable("image_tags", {"path", "tag"}) +
                     salvage.copyFromIndexes("image_tags", {"path", "tag"},
                                             {{"sqlite_autoindex_image_tags_1", {"path", "tag"}}});
    const int ratings = salvage.copyTable("image_ratings", {"path", "rating"}) +
                        salvage.copyFromIndexes("image_ratings", {"path", "rating"},
                                                {{"sqlite_autoindex_image_ratings_1", {"path"}},
                                                 {"idx_image_ratings_rating", {"rating"}}});
    const int images =
        salvage.copyTable("images", {"path", "thumbnail_path", "vector", "dim", "mtime"});
    const int tagVectors =
        salvage.copyTable("tag_vectors", {"tag", "vector", "dim", "created_time"});
    logLine(
        QStringLiteral(
            "🩹 从损坏的数据库中救回 %1 行: 标签 %2, 评级 %3, 图片向量 %4, "
            "标签向量 %5")
            .arg(tags + ratings + images + tagVectors)
            .arg(tags)
            .arg(ratings)
            .arg(images)
            .arg(tagVectors));
    if (salvage.unreadableStretches() > 0)
        logLine(QStringLiteral("⚠️ 损坏的数据库中有 %1 处无法读取")
                    .arg(salvage.unreadableStretches()));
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
    if (!m_db.reportsDamage())
        return false;
    noteDamage(notice);
    return true;
}

bool EmbeddingStore::reportIfDamaged(const char* logName, const char* stage, DamageNotice notice)
{
    return m_db.reportsDamage() && reportFailure(logName, stage, notice);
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
