/*
 * Forwards the settings window's cache calls to an OrvManage and relays its size-changed signal.
 * The manager is held through a QPointer, so after it is destroyed the size reads 0.0 and both
 * actions do nothing.
 */
#include "app/settings/OrvManageCacheController.h"

#include "library/OrvManage.h"

OrvManageCacheController::OrvManageCacheController(OrvManage* manager, QObject* parent)
    : CacheController(parent), m_manager(manager)
{
    connect(manager, &OrvManage::cacheSizeInMBChanged, this,
            &CacheController::cacheSizeInMBChanged);
}

double OrvManageCacheController::cacheSizeInMB() const
{
    return m_manager ? m_manager->cacheSizeInMB() : 0.0;
}

void OrvManageCacheController::updateCacheSize()
{
    if (m_manager)
        m_manager->updateCacheSize();
}

void OrvManageCacheController::clearCache()
{
    if (m_manager)
        m_manager->clearCache();
}
