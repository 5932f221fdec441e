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

Q_DECLARE_METATYPE(FolderProcessingState)
