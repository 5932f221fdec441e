#pragma once

#include <QPointer>
#include <QWidget>

class PriorityBadge;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class UpdateService;

// The "软件更新" window: the new version with its priority, release date and release
// notes, a warning for forced updates, and the choices to skip, wait or download. It shows
// whatever answer the service holds and redraws when a later check replaces it.
class UpdateNotificationWindow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool showingDetails READ showingDetails NOTIFY showingDetailsChanged)

public:
    static constexpr int contentWidth = 480;
    static constexpr int collapsedHeight = 280;
    static constexpr int expandedHeight = 420;
    static constexpr int animationMilliseconds = 300;
    // What the release notes lay out at most: the server's lists and texts can be of any
    // size, and every item is a wrapped label. Longer texts and lists end in an ellipsis.
    static constexpr int maxNoteItems = 50;
    static constexpr int maxNoteLength = 500;
    // The header's texts from the server (versions, release date) are single lines.
    static constexpr int maxHeaderTextLength = 100;

    explicit UpdateNotificationWindow(UpdateService* service, QWidget* parent = nullptr);

    // Shows the application's single update window, creating it (centred, details hidden)
    // when none is open and raising it otherwise. The window deletes itself when closed.
    static UpdateNotificationWindow* openSingle(UpdateService* service);

    bool showingDetails() const { return m_showingDetails; }
    void toggleDetails();

signals:
    void showingDetailsChanged(bool showing);

private:
    QWidget* buildHeader();
    QWidget* buildReleaseNotes();
    QWidget* buildFooter();
    void refresh();
    void refreshDetailsToggle();
    void rebuildDetails();
    void animateDetails();
    void downloadNow();

    QPointer<UpdateService> m_service;
    bool m_showingDetails = false;

    PriorityBadge* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QWidget* m_versionRow = nullptr;
    QLabel* m_currentVersion = nullptr;
    QLabel* m_latestVersion = nullptr;
    QLabel* m_releaseDate = nullptr;
    QLabel* m_notesTitle = nullptr;
    QToolButton* m_detailsToggle = nullptr;
    QWidget* m_details = nullptr;
    QVBoxLayout* m_detailsLayout = nullptr;
    QGraphicsOpacityEffect* m_detailsOpacity = nullptr;
    QWidget* m_warning = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_later = nullptr;
    QVariantAnimation* m_heightAnimation = nullptr;
    QPropertyAnimation* m_fadeAnimation = nullptr;
};
