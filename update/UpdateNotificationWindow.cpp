/*
 * Builds the update window from three stacked parts (header, scrolling release notes and footer)
 * and keeps them in step with the UpdateService's current answer. The build methods create every
 * widget once and store pointers in members. refresh then fills texts and visibilities from the
 * answer; it runs at construction and again on each updateInfoChanged, and it rebuilds the note
 * sections from scratch each time. Toggling details flips m_showingDetails, animates the window
 * height between the collapsed and expanded sizes, and fades the details block in or out. A forced
 * update hides the skip and later buttons and keeps the window open after a download.
 */
#include "update/UpdateNotificationWindow.h"

#include "platform/Icons.h"
#include "update/PriorityBadge.h"
#include "update/PriorityStyle.h"
#include "update/TextStyle.h"
#include "update/UpdateService.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace {

// Every text that comes from the update server is shown as plain text, never as markup.
QLabel* plainLabel(const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // PlainText turns off Qt's rich-text detection, so a server string such as "<b>x</b>" appears
    // literally instead of in bold.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// `text` cut to at most `maxLength` characters, the last of them an ellipsis, never between
// the two halves of a surrogate pair.
QString bounded(const QString& text, int maxLength)
{
    // Example with maxLength 5: "abcdefg" keeps "abcd" and appends the ellipsis, five characters
    // in all. If the fourth kept unit were a high surrogate, its low half would already be cut
    // off, so it is dropped too and the result is four characters.
    if (text.size() <= maxLength)
        return text;
    QString cut = text.left(maxLength - 1);
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut + QChar(0x2026);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// A 4-point dot, lowered 6 points so it sits beside the first line of its item.
QWidget* bullet(const QColor& color, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 6, 0, 0);
    auto* dot = new QFrame(holder);
    dot->setFixedSize(4, 4);
    // A border radius of half the 4-point size makes the square frame draw as a circle in the
    // item's colour.
    dot->setStyleSheet(
        QStringLiteral("background-color: %1; border-radius: 2px;").arg(color.name()));
    layout->addWidget(dot);
    // The stretch takes up the extra height when the item text wraps, so the dot stays beside the
    // first line.
    layout->addStretch();
    return holder;
}

QWidget* notesSection(const QString& title, const QColor& color, const QStringList& items,
                      QWidget* parent)
{
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("notesSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(6);

    auto* heading = plainLabel(QStringLiteral("sectionTitle"), section);
    heading->setText(title);
    QFont font = styledFont(TextStyle::Subheadline, heading->font());
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    setTextColor(heading, color);
    layout->addWidget(heading);

    // Example: 60 features with maxNoteItems 50 lay out 50 rows, and the check below adds one
    // ellipsis label for the ten left out.
    const qsizetype shown =
        std::min<qsizetype>(items.size(), UpdateNotificationWindow::maxNoteItems);
    for (qsizetype i = 0; i < shown; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(bullet(color, section), 0, Qt::AlignTop);
        auto* text = plainLabel(QStringLiteral("noteItem"), section);
        // Each item is also cut to maxNoteLength, so one long entry cannot make a very tall
        // wrapped label.
        text->setText(bounded(items.at(i), UpdateNotificationWindow::maxNoteLength));
        text->setWordWrap(true);
        applyTextStyle(text, TextStyle::Caption);
        row->addWidget(text, 1, Qt::AlignTop);
        layout->addLayout(row);
    }
    if (items.size() > shown) {
        auto* more = plainLabel(QStringLiteral("moreNoteItems"), section);
        more->setText(QString(QChar(0x2026)));
        applyTextStyle(more, TextStyle::Caption);
        layout->addWidget(more);
    }
    return section;
}

} // namespace

UpdateNotificationWindow::UpdateNotificationWindow(UpdateService* service, QWidget* parent)
    : QWidget(parent), m_service(service)
{
    setWindowTitle(tr("软件更新"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // The window starts at the collapsed height. Afterwards only the height animation changes it,
    // through setFixedHeight, so the user cannot resize it.
    setFixedSize(contentWidth, collapsedHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    // Stretch factor 1 gives the notes scroll area all the height the header and footer leave
    // over, so expanding the window only enlarges the notes.
    layout->addWidget(buildReleaseNotes(), 1);
    layout->addWidget(divider(this));
    layout->addWidget(buildFooter());

    m_heightAnimation = new QVariantAnimation(this);
    m_heightAnimation->setDuration(animationMilliseconds);
    m_heightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step writes the interpolated integer straight into the fixed height.
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedHeight(value.toInt()); });

    // Without a service the window is still built; refresh then reads no answer and shows only
    // what PriorityStyle gives for nullopt.
    if (m_service)
        connect(m_service, &UpdateService::updateInfoChanged, this,
                &UpdateNotificationWindow::refresh);
    // refresh must run after all three build methods, because it writes through the member
    // pointers they set.
    refresh();
}

UpdateNotificationWindow* UpdateNotificationWindow::openSingle(UpdateService* service)
{
    // This function-local QPointer persists between calls and becomes null once the window deletes
    // itself on close. The next call therefore builds a fresh window with details hidden. While a
    // window exists, the service argument is ignored.
    static QPointer<UpdateNotificationWindow> window;
    if (!window) {
        window = new UpdateNotificationWindow(service);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Moves the window's own centre onto the centre of the screen's available area; at this
        // point rect() is the fixed 480 by 280 collapsed size.
        if (QScreen* screen = window->screen())
            window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget* UpdateNotificationWindow::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);

    m_badge = new PriorityBadge(header);
    m_badge->setObjectName(QStringLiteral("priorityBadge"));
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_title = plainLabel(QStringLiteral("titleLabel"), header);
    applyTextStyle(m_title, TextStyle::Title2);
    column->addWidget(m_title);

    m_versionRow = new QWidget(header);
    m_versionRow->setObjectName(QStringLiteral("versionRow"));
    auto* versions = new QHBoxLayout(m_versionRow);
    versions->setContentsMargins(0, 0, 0, 0);
    versions->setSpacing(4);
    // One secondary colour is read from the palette at build time and shared by the current
    // version, the arrow, the release date and the close icon.
    const QColor secondary = secondaryTextColor(palette());
    m_currentVersion = plainLabel(QStringLiteral("currentVersionLabel"), m_versionRow);
    applyTextStyle(m_currentVersion, TextStyle::Subheadline);
    setTextColor(m_currentVersion, secondary);
    auto* arrow = new QLabel(m_versionRow);
    arrow->setPixmap(
        Icons::symbol(QStringLiteral("arrow.right"), 10, secondary, devicePixelRatioF()));
    m_latestVersion = plainLabel(QStringLiteral("latestVersionLabel"), m_versionRow);
    QFont latestFont = styledFont(TextStyle::Subheadline, m_latestVersion->font());
    latestFont.setWeight(QFont::Medium);
    m_latestVersion->setFont(latestFont);
    versions->addWidget(m_currentVersion);
    versions->addWidget(arrow);
    versions->addWidget(m_latestVersion);
    versions->addStretch();
    column->addWidget(m_versionRow);

    m_releaseDate = plainLabel(QStringLiteral("releaseDateLabel"), header);
    applyTextStyle(m_releaseDate, TextStyle::Caption);
    setTextColor(m_releaseDate, secondary);
    column->addWidget(m_releaseDate);
    row->addLayout(column);
    row->addStretch();

    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), secondary, 20));
    close->setIconSize(QSize(20, 20));
    close->setToolTip(tr("关闭"));
    // With WA_DeleteOnClose, set by openSingle, closing here also deletes the window.
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    row->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

QWidget* UpdateNotificationWindow::buildReleaseNotes()
{
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("releaseNotesScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the content follow the viewport width, which the word-wrapped
    // labels need in order to wrap. With the horizontal bar off, only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(16);

    m_notesTitle = plainLabel(QStringLiteral("notesTitleLabel"), content);
    m_notesTitle->setWordWrap(true);
    applyTextStyle(m_notesTitle, TextStyle::Headline);
    layout->addWidget(m_notesTitle);

    m_detailsToggle = new QToolButton(content);
    m_detailsToggle->setObjectName(QStringLiteral("detailsToggle"));
    m_detailsToggle->setAutoRaise(true);
    m_detailsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_detailsToggle->setLayoutDirection(Qt::RightToLeft); // The chevron follows the text.
    applyTextStyle(m_detailsToggle, TextStyle::Subheadline);
    setTextColor(m_detailsToggle, palette().color(QPalette::Highlight));
    connect(m_detailsToggle, &QToolButton::clicked, this, &UpdateNotificationWindow::toggleDetails);
    // Left alignment keeps the toggle at its own size at the left instead of letting it fill the
    // column's width.
    layout->addWidget(m_detailsToggle, 0, Qt::AlignLeft | Qt::AlignAbsolute);

    m_details = new QWidget(content);
    m_details->setObjectName(QStringLiteral("detailsBlock"));
    m_detailsLayout = new QVBoxLayout(m_details);
    m_detailsLayout->setContentsMargins(0, 0, 0, 0);
    m_detailsLayout->setSpacing(12);
    // The opacity effect belongs to m_details and is what the fade animation drives. The block
    // starts hidden to match m_showingDetails starting false.
    m_detailsOpacity = new QGraphicsOpacityEffect(m_details);
    m_details->setGraphicsEffect(m_detailsOpacity);
    m_details->hide();
    layout->addWidget(m_details);

    m_fadeAnimation = new QPropertyAnimation(m_detailsOpacity, "opacity", this);
    m_fadeAnimation->setDuration(animationMilliseconds);
    m_fadeAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Hiding waits until the fade-out ends, so the block stays visible while it fades. If the user
    // reopened details in the meantime, m_showingDetails is true again and the block stays shown.
    connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        if (!m_showingDetails)
            m_details->hide();
    });

    m_warning = new QFrame(content);
    m_warning->setObjectName(QStringLiteral("warningRow"));
    // The id selector applies the tinted rounded background to the row itself only, not to the
    // icon and label inside it.
    m_warning->setStyleSheet(
        QStringLiteral("#warningRow { background-color: rgba(255, 149, 0, 26); "
                       "border-radius: 8px; }"));
    auto* warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(12, 8, 12, 8);
    auto* warningIcon = new QLabel(m_warning);
    warningIcon->setPixmap(Icons::symbol(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                         updatecolors::orange, devicePixelRatioF()));
    auto* warningText = plainLabel(QStringLiteral("warningLabel"), m_warning);
    warningText->setText(tr("此更新包含重要安全修复，建议立即安装"));
    warningText->setWordWrap(true);
    applyTextStyle(warningText, TextStyle::Caption);
    setTextColor(warningText, updatecolors::orange);
    warningRow->addWidget(warningIcon);
    warningRow->addWidget(warningText, 1);
    layout->addWidget(m_warning);
    // The trailing stretch keeps the notes packed at the top when they are shorter than the
    // viewport.
    layout->addStretch();

    scroll->setWidget(content);
    return scroll;
}

QWidget* UpdateNotificationWindow::buildFooter()
{
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(12);

    m_skip = new QPushButton(tr("跳过此版本"), footer);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    m_skip->setFlat(true);
    setTextColor(m_skip, secondaryTextColor(palette()));
    // skipVersion stores the latest version and clears the service's alert and window flags. The
    // window itself is not closed here.
    connect(m_skip, &QPushButton::clicked, this, [this] {
        if (m_service)
            m_service->skipVersion();
    });

    m_later = new QPushButton(tr("稍后提醒"), footer);
    m_later->setObjectName(QStringLiteral("laterButton"));
    // Nothing is stored here, so a later automatic check that finds the same version may raise the
    // alert again.
    connect(m_later, &QPushButton::clicked, this, &QWidget::close);

    auto* updateNow = new QPushButton(tr("立即更新"), footer);
    updateNow->setObjectName(QStringLiteral("updateNowButton"));
    updateNow->setIcon(Icons::icon(QStringLiteral("arrow.down.circle.fill"),
                                   palette().color(QPalette::ButtonText), 16));
    updateNow->setDefault(true);
    updateNow->setMinimumHeight(32);
    connect(updateNow, &QPushButton::clicked, this, &UpdateNotificationWindow::downloadNow);

    row->addWidget(m_skip);
    row->addWidget(m_later);
    row->addStretch();
    row->addWidget(updateNow);
    return footer;
}

void UpdateNotificationWindow::refresh()
{
    // Copies the service's answer once, so every widget below reads the same snapshot.
    const std::optional<UpdateInfo> info = m_service ? m_service->updateInfo() : std::nullopt;
    const PriorityStyle style = PriorityStyle::of(info);
    m_badge->setSymbol(style.symbol, style.color);
    m_title->setText(style.title);

    // Without an answer the header keeps only the badge and title. The version row and date are
    // hidden, and their previous texts are left in place.
    m_versionRow->setVisible(info.has_value());
    m_releaseDate->setVisible(info.has_value());
    if (info) {
        // Example: a 150-character version shows as "v" followed by 99 characters and an ellipsis.
        m_currentVersion->setText(QStringLiteral("v") +
                                  bounded(info->currentVersion, maxHeaderTextLength));
        m_latestVersion->setText(QStringLiteral("v") +
                                 bounded(info->latestVersion, maxHeaderTextLength));
        setTextColor(m_latestVersion, style.color);
        m_releaseDate->setText(
            tr("发布日期: %1").arg(bounded(info->releaseDate, maxHeaderTextLength)));
    }

    const bool hasNotes = info && info->releaseNotes;
    m_notesTitle->setVisible(hasNotes);
    if (hasNotes)
        m_notesTitle->setText(bounded(info->releaseNotes->title, maxNoteLength));
    rebuildDetails();
    // A refresh while details are open shows the new sections at once, without a fade. Without
    // notes the block stays hidden even though the toggle may still read as open.
    m_details->setVisible(m_showingDetails && hasNotes);

    // A forced update shows the warning and hides skip and later, leaving only close and
    // update-now as ways out.
    const bool forced = info && info->forceUpdate;
    m_warning->setVisible(forced);
    m_skip->setVisible(!forced);
    m_later->setVisible(!forced);
    refreshDetailsToggle();
}

void UpdateNotificationWindow::refreshDetailsToggle()
{
    m_detailsToggle->setText(m_showingDetails ? tr("隐藏详情") : tr("显示详情"));
    m_detailsToggle->setIcon(Icons::icon(m_showingDetails ? QStringLiteral("chevron.up")
                                                          : QStringLiteral("chevron.down"),
                                         palette().color(QPalette::Highlight), 12));
}

void UpdateNotificationWindow::rebuildDetails()
{
    // takeAt(0) empties the layout one item at a time. Deleting each item's widget removes the old
    // sections, and deleting the null widget of a non-widget item does nothing.
    while (QLayoutItem* item = m_detailsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::optional<UpdateInfo> info = m_service ? m_service->updateInfo() : std::nullopt;
    if (!info || !info->releaseNotes)
        return;
    const ReleaseNotes& notes = *info->releaseNotes;
    // Empty lists add no section, so notes that have only a title give an empty details block.
    if (!notes.features.isEmpty())
        m_detailsLayout->addWidget(
            notesSection(tr("✨ 新功能"), updatecolors::green, notes.features, m_details));
    if (!notes.improvements.isEmpty())
        m_detailsLayout->addWidget(
            notesSection(tr("🚀 改进"), updatecolors::blue, notes.improvements, m_details));
}

void UpdateNotificationWindow::toggleDetails()
{
    // The flag changes first because refreshDetailsToggle and animateDetails both read the new
    // value. The signal is emitted last, once the widgets agree with it.
    m_showingDetails = !m_showingDetails;
    refreshDetailsToggle();
    animateDetails();
    emit showingDetailsChanged(m_showingDetails);
}

void UpdateNotificationWindow::animateDetails()
{
    // Stopping first and starting from the current height lets a second click mid-animation
    // reverse from wherever the window is, for example from 350 back to 280.
    m_heightAnimation->stop();
    m_heightAnimation->setStartValue(height());
    m_heightAnimation->setEndValue(m_showingDetails ? expandedHeight : collapsedHeight);
    m_heightAnimation->start();

    // Notes are checked against the service's current answer. Without notes, only the height
    // changes and nothing fades in.
    const bool hasNotes =
        m_service && m_service->updateInfo() && m_service->updateInfo()->releaseNotes;
    m_fadeAnimation->stop();
    if (m_showingDetails && hasNotes) {
        m_details->show();
        m_fadeAnimation->setStartValue(0.0);
        m_fadeAnimation->setEndValue(1.0);
        m_fadeAnimation->start();
    } else if (m_details->isVisible()) {
        // The fade-out starts from the current opacity, so a block that is half faded in continues
        // downward instead of jumping to fully visible.
        m_fadeAnimation->setStartValue(m_detailsOpacity->opacity());
        m_fadeAnimation->setEndValue(0.0);
        m_fadeAnimation->start();
    }
}

void UpdateNotificationWindow::downloadNow()
{
    // With no service there is nothing to open, so the button only closes the window.
    if (!m_service) {
        close();
        return;
    }
    m_service->openDownloadPage();
    const std::optional<UpdateInfo>& info = m_service->updateInfo();
    // A forced update keeps the window open until the user closes it.
    if (!(info && info->forceUpdate))
        close();
}
