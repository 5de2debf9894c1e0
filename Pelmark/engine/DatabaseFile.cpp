/*
 * Removes a database's side files, then the database itself; only the last unlink decides the
 * answer, since side files may be absent.
 */
#include "engine/DatabaseFile.h"

#include <errno.h>
#include <unistd.h>

#include "win/Text.h"

bool DeleteDatabaseFiles(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string native = win::ToUtf8(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((native + suffix).c_str());
  return ::unlink(native.c_str()) == 0 || errno == ENOENT;
}
