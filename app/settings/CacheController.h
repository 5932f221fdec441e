#pragma once

#include <QObject>

// What the settings window needs of the thumbnail cache: its size and the two actions.
// The library manager provides it through OrvManageCacheController.
class CacheController : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // In units of 1,048,576 bytes.
    virtual double cacheSizeInMB() const = 0;
    // Counts again in the background; cacheSizeInMBChanged follows when the count is in.
    virtual void updateCacheSize() = 0;
    // Empties the cache at once, without asking.
    virtual void clearCache() = 0;

signals:
    void cacheSizeInMBChanged();
};
