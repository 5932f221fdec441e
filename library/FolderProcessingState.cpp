/*
 * Maps each processing state to its lowercase name; a value outside the four enumerators falls
 * through the switch and yields an empty string.
 */
#include "library/FolderProcessingState.h"

QString stateName(FolderProcessingState state)
{
    switch (state) {
    case FolderProcessingState::idle:
        return QStringLiteral("idle");
    case FolderProcessingState::thumbnails:
        return QStringLiteral("thumbnails");
    case FolderProcessingState::vectors:
        return QStringLiteral("vectors");
    case FolderProcessingState::completed:
        return QStringLiteral("completed");
    }
    return {};
}
