#pragma once
// The program's binding of the item-log database library "TovanaDBManagement.Dll"
// (libTovanaDBManagement.so in the program folder). The PST item log and the
// duplicate store each hold one. Every call answers false when the library or its
// export is missing, so callers simply go on without an item log.
#include <string>

#include "dbm/DBManagementApi.h"

class CDatabaseDll {
 public:
  CDatabaseDll() = default;
  // Unloads (closing every database of the library) when still bound.
  ~CDatabaseDll();
  CDatabaseDll(const CDatabaseDll&) = delete;
  CDatabaseDll& operator=(const CDatabaseDll&) = delete;

  // Loads the library from the program folder and binds every export by name.
  // A library that cannot be loaded is shown in a message box with an OK button
  // (its text stays in LoadError) and false is answered. True at once when
  // already bound.
  bool Load();
  bool IsLoaded() const { return m_library != nullptr; }
  const std::wstring& LoadError() const { return m_loadError; }
  // The library's full path: the program folder, "/", the library's file name.
  static std::wstring LibraryPath();

  bool CreateDataBase(const std::wstring& path, const std::wstring& user,
                      const std::wstring& password, const std::wstring& databaseName) const;
  // Safe to call from several threads at once while the library stays bound.
  bool InsertRow(const std::wstring& sql, const std::wstring& databaseName) const;
  bool IsRowFound(const std::wstring& sql, const std::wstring& databaseName) const;
  bool DisconnectDataBase(const std::wstring& databaseName) const;

  // DisConnectAllDatabase (when found), then the library is unloaded.
  void Unload();

 private:
  // Bound in the order the program binds them; none when the library lacks one.
  struct Exports {
    dbm::DisConnectAllDatabaseFn DisConnectAllDatabase = nullptr;
    dbm::IsRowFoundFn IsRowFound = nullptr;
    dbm::CreateDataBaseFn CreateDataBase = nullptr;
    dbm::CreateTableFn CreateTable = nullptr;
    dbm::CheckDatabaseConnectionFn CheckDatabaseConnection = nullptr;
    dbm::DisconnectDataBaseFn DisconnectDataBase = nullptr;
    dbm::InsertRowFn InsertRow = nullptr;
    dbm::InsertMultiRowFn InsertMultiRow = nullptr;
    dbm::GetPSTErrorFn GetPSTError = nullptr;
  };

  void* m_library = nullptr;
  std::wstring m_loadError;
  Exports m_exports;
};
