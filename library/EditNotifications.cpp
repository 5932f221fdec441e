/*
 * Forwards every imageTransformed() and imagesDeleted() emission of a MediaEdits as a named post
 * on the default notification center, with the signal's argument under a fixed key.
 */
#include "library/EditNotifications.h"

#include "library/MediaEdits.h"
#include "platform/NotificationCenter.h"

void postEditNotifications(MediaEdits& edits)
{
    // The lambdas capture nothing and nothing guards against repeats, so calling this twice on the
    // same `edits` posts each notification twice.
    QObject::connect(&edits, &MediaEdits::imageTransformed, &edits, [](const QUrl& url) {
        orv::NotificationCenter::defaultCenter().post(QStringLiteral("ImageTransformed"),
                                                      {{QStringLiteral("url"), url}});
    });
    QObject::connect(&edits, &MediaEdits::imagesDeleted, &edits, [](const QStringList& paths) {
        orv::NotificationCenter::defaultCenter().post(QStringLiteral("ImagesDeleted"),
                                                      {{QStringLiteral("paths"), paths}});
    });
}
