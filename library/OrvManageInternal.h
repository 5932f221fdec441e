#pragma once

// Pieces of OrvManage shared by its implementation files only.

#include "library/OrvManage.h"
#include "platform/Dispatch.h"

#include <QHash>
#include <QUrl>
#include <future>

// The "memory.cache" queue and the load modes it guards. Shared with queued work and
// preload tasks so that they can finish harmlessly after the manager is gone.
struct OrvManage::MemoryCacheState {
    orv::SerialQueue queue{QStringLiteral("memory.cache"), orv::Qos::UserInitiated};
    QHash<QUrl, ImageLoadMode> modes; // only on `queue`
};

// One open embedding request. `answered`, `observerToken` and `result` are guarded by the
// manager's m_embeddingMutex; the waiting worker holds `done`.
struct OrvManage::PendingEmbedding {
    QString id;
    bool answered = false;
    quint64 observerToken = 0;
    std::promise<std::optional<Vector>> result;
};
