#pragma once

#include <QPointer>
#include <QWidget>

class CacheController;
class OrvManage;
class QLabel;
class QPushButton;
class UpdateService;

// The settings window's content: the thumbnail cache's size with buttons to count it again
// and to empty it, and the running version with a button that checks for updates and the
// state of that check. It keeps nothing of its own: every row follows the two objects.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 400;

    SettingsView(CacheController* cache, UpdateService* updateService, QWidget* parent = nullptr);
    // The application's library manager as the cache's owner.
    SettingsView(OrvManage* orvManager, UpdateService* updateService, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCacheSection();
    QWidget* buildUpdateSection();
    void refreshCacheSize();
    void refreshUpdateState();

    QPointer<CacheController> m_cache;
    QPointer<UpdateService> m_updateService;

    QLabel* m_cacheSize = nullptr;
    QPushButton* m_checkButton = nullptr;
    QWidget* m_lastCheckRow = nullptr;
    QLabel* m_lastCheckDate = nullptr;
    QWidget* m_checkingRow = nullptr;
    QLabel* m_errorLine = nullptr;
};
