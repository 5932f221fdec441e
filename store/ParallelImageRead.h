#pragma once

#include <cstddef>

class SqliteDatabase;
class VectorBlock;

// Reads the images table into `block` on several threads at once, each with a read-only
// connection of its own taking stretches of `rowsPerStretch` rows in turn, so that the
// copying of a large library's pages is shared between cores. The rows come out as the
// serial read gives them: in rowid order, rows without a path or a vector left out.
//
// `db` is the store's connection, used on the store's queue outside any transaction. The
// read holds a read transaction on it throughout, so that (in rollback-journal mode) no
// other connection can commit meanwhile and every thread sees the same rows. False, with
// the block left to be read again in order, when the table is too small to be worth it,
// when the file is in WAL mode (each connection would read its own snapshot), when any
// read fails (the serial read then reports what is wrong), or when the rows do not match
// the plan made from the rowid index (rows of different widths, an index at odds with the
// table, two rows with one path).
bool readImagesInParallel(SqliteDatabase& db, VectorBlock& block, std::size_t rowsPerStretch);
