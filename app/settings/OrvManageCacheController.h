#pragma once

#include "app/settings/CacheController.h"

#include <QPointer>

class OrvManage;

// The library manager's thumbnail cache, as the settings window sees it.
class OrvManageCacheController : public CacheController {
    Q_OBJECT

public:
    explicit OrvManageCacheController(OrvManage* manager, QObject* parent = nullptr);

    double cacheSizeInMB() const override;
    void updateCacheSize() override;
    void clearCache() override;

private:
    QPointer<OrvManage> m_manager;
};
