#pragma once

#include <QString>

// The name of an SQLite VFS that is the system's own, except that it opens no file that is
// not a regular one: a pipe, a device or a link found where the database, its journal or its
// write-ahead log belongs is refused (SQLITE_CANTOPEN) instead of opened. SQLite opens the
// journal only when a statement first needs it, and an open of a pipe waits for a writer
// that never comes, stopping the connection's thread for good. Registered on first use.
const char* regularFileVfsName();

// The first of `databaseFile`, its journal, its write-ahead log and its shared-memory file
// that exists and is not a regular file (the database itself may be a link to one); empty
// when there is none.
QString firstIrregularDatabaseFile(const QString& databaseFile);
