#pragma once

#include "store/DatabaseSalvage.h"

#include <QList>

// How the rows of each of the store's tables look among records read from a damaged file
// without SQLite: the column types of the schema, absolute paths, ratings from 1 to 5,
// vectors whose length agrees with their element count. In the order image_tags,
// image_ratings, images, tag_vectors.
QList<DatabaseSalvage::RowShape> storedRowShapes();
