#pragma once

class MediaEdits;

// Posts the named notifications "ImageTransformed" ("url") and "ImagesDeleted" ("paths") on
// the default notification center for every imageTransformed() and imagesDeleted() of
// `edits`, for observers that know the edits only by those names. The windows connect to
// the typed signals instead. GUI thread; the posts end with `edits`.
void postEditNotifications(MediaEdits& edits);
