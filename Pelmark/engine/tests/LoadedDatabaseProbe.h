#pragma once
// Test support: asks a database of the item-log library that the code under test
// has loaded, without a binding of its own (whose unload would close every
// database of the process).
#include <dlfcn.h>

#include <string>

#include "dbm/DBManagementApi.h"
#include "engine/DatabaseDll.h"
#include "win/Text.h"

// True when the query returns a row; false also when the library is not loaded.
inline bool LoadedDatabaseHasRow(const std::wstring& sql, const std::wstring& databaseName) {
  void* library =
      dlopen(win::ToUtf8(CDatabaseDll::LibraryPath()).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!library) return false;
  auto isRowFound = reinterpret_cast<dbm::IsRowFoundFn>(dlsym(library, "IsRowFound"));
  const bool found = isRowFound && isRowFound(sql.c_str(), databaseName.c_str());
  dlclose(library);
  return found;
}

inline bool LoadedDatabaseHolds(const std::wstring& databaseName, long rows) {
  return LoadedDatabaseHasRow(
      L"SELECT 1 WHERE (SELECT COUNT(*) FROM ItemLog) = " + std::to_wstring(rows), databaseName);
}
