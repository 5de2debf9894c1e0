#pragma once
// Removing an item-log database from disk.
#include <string>

// Deletes a database file with the journal files that SQLite keeps beside it (a
// journal left behind would be replayed into a new database of that name). The
// caller closes the database first. True when no database file is left.
bool DeleteDatabaseFiles(const std::wstring& path);
