/*
 * Builds the settings panel from two group boxes, one for the cache and one for updates. Each
 * signal from a CacheController or UpdateService is connected to one of two refresh methods that
 * read every shown value again, so the labels hold no state of their own. Both services are held
 * through QPointer and may be null; reads then fall back to zero, an empty text or "not checking".
 * Showing the view asks the cache to count again, and the new size arrives later through
 * cacheSizeInMBChanged.
 */
#include "app/settings/SettingsView.h"

#include "app/settings/CacheController.h"
#include "app/settings/OrvManageCacheController.h"
#include "platform/DateFormats.h"
#include "update/BuildInfo.h"
#include "update/TextStyle.h"
#include "update/UpdateService.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* label(const QString& objectName, const QString& text, QWidget* parent)
{
    // Every label is plain text, so a file name or a network error containing markup characters is
    // shown exactly as given.
    auto* l = new QLabel(text, parent);
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace

SettingsView::SettingsView(CacheController* cache, UpdateService* updateService, QWidget* parent)
    : QWidget(parent), m_cache(cache), m_updateService(updateService)
{
    // Both sections are added before the fixed width is chosen, because the layout's size hint
    // measures their contents.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildCacheSection());
    layout->addWidget(buildUpdateSection());
    layout->addStretch();
    // Wider than the usual width only when a translation needs the room.
    setFixedWidth(qMax(contentWidth, layout->sizeHint().width()));

    if (m_cache)
        connect(m_cache, &CacheController::cacheSizeInMBChanged, this,
                &SettingsView::refreshCacheSize);
    if (m_updateService) {
        connect(m_updateService, &UpdateService::isCheckingForUpdatesChanged, this,
                &SettingsView::refreshUpdateState);
        connect(m_updateService, &UpdateService::lastCheckDateChanged, this,
                &SettingsView::refreshUpdateState);
        connect(m_updateService, &UpdateService::errorMessageChanged, this,
                &SettingsView::refreshUpdateState);
    }
    // These first calls fill the labels from the current state, since no change signal has fired
    // yet; the section builders must already have created every widget they touch.
    refreshCacheSize();
    refreshUpdateState();
}

// The controller is created without a parent inside the delegated call and only adopted by the
// view afterwards, so it is deleted along with the view. If orvManager is null, the controller
// simply reports a size of 0.
SettingsView::SettingsView(OrvManage* orvManager, UpdateService* updateService, QWidget* parent)
    : SettingsView(new OrvManageCacheController(orvManager), updateService, parent)
{
    m_cache->setParent(this);
}

QWidget* SettingsView::buildCacheSection()
{
    auto* section = new QGroupBox(tr("缓存"), this);
    section->setObjectName(QStringLiteral("cacheSection"));
    auto* rows = new QVBoxLayout(section);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(label(QStringLiteral("cacheSizeTitle"), tr("Cache Size:"), section));
    sizeRow->addStretch();
    m_cacheSize = label(QStringLiteral("cacheSizeLabel"), QString(), section);
    sizeRow->addWidget(m_cacheSize);
    rows->addLayout(sizeRow);

    auto* buttonRow = new QHBoxLayout;
    auto* recalculate = new QPushButton(tr("Recalculate"), section);
    recalculate->setObjectName(QStringLiteral("recalculateButton"));
    connect(recalculate, &QPushButton::clicked, this, [this] {
        if (m_cache)
            m_cache->updateCacheSize();
    });
    auto* clear = new QPushButton(tr("Clear Cache"), section);
    clear->setObjectName(QStringLiteral("clearCacheButton"));
    setTextColor(clear, QColor(0xFF, 0x3B, 0x30)); // A destructive action.
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_cache)
            m_cache->clearCache();
    });
    buttonRow->addWidget(recalculate);
    buttonRow->addStretch();
    buttonRow->addWidget(clear);
    rows->addLayout(buttonRow);
    return section;
}

QWidget* SettingsView::buildUpdateSection()
{
    auto* section = new QGroupBox(tr("软件更新"), this);
    section->setObjectName(QStringLiteral("updateSection"));
    auto* rows = new QVBoxLayout(section);
    const QColor secondary = secondaryTextColor(palette());

    auto* versionRow = new QHBoxLayout;
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    auto* title = label(QStringLiteral("currentVersionTitle"), tr("当前版本"), section);
    applyTextStyle(title, TextStyle::Headline);
    // appVersionAndBuild gives two strings that fill %1 and %2, for example "v1.2 (Build 345)".
    const auto [version, build] = appVersionAndBuild();
    auto* versionText =
        label(QStringLiteral("versionLabel"), tr("v%1 (Build %2)").arg(version, build), section);
    applyTextStyle(versionText, TextStyle::Caption);
    setTextColor(versionText, secondary);
    stack->addWidget(title);
    stack->addWidget(versionText);
    versionRow->addLayout(stack);
    versionRow->addStretch();
    m_checkButton = new QPushButton(tr("检查更新"), section);
    m_checkButton->setObjectName(QStringLiteral("checkForUpdatesButton"));
    connect(m_checkButton, &QPushButton::clicked, this, [this] {
        if (m_updateService)
            m_updateService->checkForUpdates(UpdateService::Initiator::User);
    });
    versionRow->addWidget(m_checkButton);
    rows->addLayout(versionRow);

    m_lastCheckRow = new QWidget(section);
    m_lastCheckRow->setObjectName(QStringLiteral("lastCheckRow"));
    auto* lastCheck = new QHBoxLayout(m_lastCheckRow);
    lastCheck->setContentsMargins(0, 0, 0, 0);
    auto* lastCheckTitle = label(QStringLiteral("lastCheckTitle"), tr("上次检查"), m_lastCheckRow);
    applyTextStyle(lastCheckTitle, TextStyle::Caption);
    m_lastCheckDate = label(QStringLiteral("lastCheckDateLabel"), QString(), m_lastCheckRow);
    applyTextStyle(m_lastCheckDate, TextStyle::Caption);
    setTextColor(m_lastCheckDate, secondary);
    lastCheck->addWidget(lastCheckTitle);
    lastCheck->addStretch();
    lastCheck->addWidget(m_lastCheckDate);
    rows->addWidget(m_lastCheckRow);

    m_checkingRow = new QWidget(section);
    m_checkingRow->setObjectName(QStringLiteral("checkingRow"));
    auto* checking = new QHBoxLayout(m_checkingRow);
    checking->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_checkingRow);
    spinner->setRange(0, 0); // Indeterminate.
    spinner->setTextVisible(false);
    // 70% of 48×16 after rounding, which gives a 34×11 bar.
    spinner->setFixedSize(qRound(48 * 0.7), qRound(16 * 0.7));
    auto* checkingText =
        label(QStringLiteral("checkingLabel"), tr("正在检查更新..."), m_checkingRow);
    applyTextStyle(checkingText, TextStyle::Caption);
    setTextColor(checkingText, secondary);
    checking->addWidget(spinner);
    checking->addWidget(checkingText);
    checking->addStretch();
    rows->addWidget(m_checkingRow);

    // The message may carry the network layer's own words: plain text.
    m_errorLine = label(QStringLiteral("errorLabel"), QString(), section);
    // Word wrap lets a long error message grow downward instead of widening the fixed-width panel.
    m_errorLine->setWordWrap(true);
    applyTextStyle(m_errorLine, TextStyle::Caption);
    setTextColor(m_errorLine, Qt::red);
    rows->addWidget(m_errorLine);
    return section;
}

// Every time the view is shown the size is counted again. Until cacheSizeInMBChanged arrives, the
// label keeps its previous value.
void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_cache)
        m_cache->updateCacheSize();
}

void SettingsView::refreshCacheSize()
{
    const double megabytes = m_cache ? m_cache->cacheSizeInMB() : 0.0;
    // Two decimals, so a size of 3.5 reads "3.50 MB" and a missing controller reads "0.00 MB".
    m_cacheSize->setText(QString::asprintf("%.2f MB", megabytes));
}

void SettingsView::refreshUpdateState()
{
    // While a check is running, the button is disabled and the indeterminate bar row is shown.
    // When the check ends, both flip back.
    const bool checking = m_updateService && m_updateService->isCheckingForUpdates();
    m_checkButton->setEnabled(!checking);
    m_checkingRow->setVisible(checking);

    const QDateTime lastCheck = m_updateService ? m_updateService->lastCheckDate() : QDateTime();
    // An invalid date, meaning no check yet or no service, hides the row. The text is set only for
    // a valid date, so a hidden row keeps whatever it showed last.
    m_lastCheckRow->setVisible(lastCheck.isValid());
    if (lastCheck.isValid())
        m_lastCheckDate->setText(orv::abbreviatedDateShortTime(lastCheck));

    const QString error = m_updateService ? m_updateService->errorMessage() : QString();
    // Visibility tests for a null string, so only a null message hides the line.
    m_errorLine->setVisible(!error.isNull());
    m_errorLine->setText(error);
    // A top-level view resizes to fit rows that have just appeared or disappeared; when embedded,
    // sizing is left to the parent's layout.
    if (isWindow())
        adjustSize();
}
