#pragma once

// Pieces of OrvManage shared by its implementation files only.

#include "library/OrvManage.h"
#include "platform/Dispatch.h"

#include <QHash>
#include <QUrl>
#include <future>

// One open embedding request. `answered`, `observerToken` and `result` are guarded by the
// manager's m_embeddingMutex; the waiting worker holds `done`.
struct OrvManage::PendingEmbedding {
    QString id;
    bool answered = false;
    quint64 observerToken = 0;
    std::promise<std::optional<Vector>> result;
};
