#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

// Where a folder's background processing stands; the sidebar's badge shows it.
enum class FolderProcessingState { idle, thumbnails, vectors, completed };

// "idle", "thumbnails", "vectors", "completed".
QString stateName(FolderProcessingState state);

// The three per-folder tables, keyed by the folder's path.
using FolderProcessingStatusMap = QHash<QString, FolderProcessingState>;
using FolderProcessingProgressMap = QHash<QString, double>;
using FolderProcessingDetailsMap = QHash<QString, QString>;

// The files of a completed run that got no vector (so search cannot find them), of how
// many it tried. Only a completed folder has an entry.
struct FolderVectorFailures {
    qsizetype failed = 0;
    qsizetype total = 0;
    friend bool operator==(const FolderVectorFailures&, const FolderVectorFailures&) = default;
};
using FolderVectorFailuresMap = QHash<QString, FolderVectorFailures>;

Q_DECLARE_METATYPE(FolderProcessingState)
