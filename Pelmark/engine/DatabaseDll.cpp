/*
 * Loads the database library at run time and passes calls on to its exports through function
 * pointers. Load must succeed before the calls do anything; until then, and after Unload, the
 * pointers are null and each call answers false. Nothing here takes a lock, so Load and Unload
 * must not overlap a call from another thread; CDuplicateItemStore waits for its insert threads
 * before it unloads.
 */
#include "engine/DatabaseDll.h"

#include <dlfcn.h>

#include <cstdint>

#include "kit/MessageBox.h"
#include "win/ErrorText.h"
#include "win/Folders.h"
#include "win/Text.h"

namespace {

// What the system answers for a module that cannot be loaded.
constexpr uint32_t kErrorModNotFound = 126;

// The name shown to the user only; the file that is opened is named by dbm::kLibraryFileName.
const wchar_t* const kDllName = L"TovanaDBManagement.Dll";
const wchar_t* const kDllNamePlaceholder = L"<<Dll_NAME>>";
const wchar_t* const kLoadFailedText =
    L"Failed to load \"<<Dll_NAME>>\" because the specified file cannot be found.";
const wchar_t* const kReinstallAdvice =
    L"(Please verify \"<<Dll_NAME>>\" in program file or reinstall the software)";

template <typename Fn>
Fn Bind(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

CDatabaseDll::~CDatabaseDll() { Unload(); }

std::wstring CDatabaseDll::LibraryPath() {
  return win::GetProgramFolder() + L"/" + dbm::kLibraryFileName;
}

bool CDatabaseDll::Load() {
  if (m_library) return true;
  // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
  // not in the middle of a later call.
  m_library = dlopen(win::ToUtf8(LibraryPath()).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_library) {
    // Whatever keeps the library from loading (missing, unreadable, a missing
    // dependency), the program reports the module as not found.
    win::SetLastError(kErrorModNotFound);
    m_loadError = win::GetSystemErrorText(win::GetLastError());
    if (m_loadError.empty()) m_loadError = kLoadFailedText;
    m_loadError = m_loadError + L" " + kReinstallAdvice;
    // Filled in after the join, because the fallback text and the advice each carry the
    // placeholder.
    win::Replace(m_loadError, kDllNamePlaceholder, kDllName);
    try {
      kit::ShowMessage(m_loadError);
    } catch (...) {
      // Not being able to tell the user must not stop the caller, which goes on
      // without the library.
    }
    return false;
  }
  // An export that is not found leaves its pointer null without failing Load, so IsLoaded does not
  // prove that a given call can work.
  m_exports.DisConnectAllDatabase = Bind<dbm::DisConnectAllDatabaseFn>(m_library, "DisConnectAllDatabase");
  m_exports.IsRowFound = Bind<dbm::IsRowFoundFn>(m_library, "IsRowFound");
  m_exports.CreateDataBase = Bind<dbm::CreateDataBaseFn>(m_library, "CreateDataBase");
  m_exports.CreateTable = Bind<dbm::CreateTableFn>(m_library, "CreateTable");
  m_exports.CheckDatabaseConnection =
      Bind<dbm::CheckDatabaseConnectionFn>(m_library, "CheckDatabaseConnection");
  m_exports.DisconnectDataBase = Bind<dbm::DisconnectDataBaseFn>(m_library, "DisconnectDataBase");
  m_exports.InsertRow = Bind<dbm::InsertRowFn>(m_library, "InsertRow");
  m_exports.InsertMultiRow = Bind<dbm::InsertMultiRowFn>(m_library, "InsertMultiRow");
  m_exports.GetPSTError = Bind<dbm::GetPSTErrorFn>(m_library, "GetPSTError");
  return true;
}

bool CDatabaseDll::CreateDataBase(const std::wstring& path, const std::wstring& user,
                                  const std::wstring& password,
                                  const std::wstring& databaseName) const {
  // False can mean a missing export or a refusal by the library; the caller cannot tell which.
  return m_exports.CreateDataBase &&
         m_exports.CreateDataBase(path.c_str(), user.c_str(), password.c_str(), databaseName.c_str());
}

bool CDatabaseDll::InsertRow(const std::wstring& sql, const std::wstring& databaseName) const {
  return m_exports.InsertRow && m_exports.InsertRow(sql.c_str(), databaseName.c_str());
}

bool CDatabaseDll::IsRowFound(const std::wstring& sql, const std::wstring& databaseName) const {
  return m_exports.IsRowFound && m_exports.IsRowFound(sql.c_str(), databaseName.c_str());
}

bool CDatabaseDll::DisconnectDataBase(const std::wstring& databaseName) const {
  return m_exports.DisconnectDataBase && m_exports.DisconnectDataBase(databaseName.c_str());
}

void CDatabaseDll::Unload() {
  if (!m_library) return;
  // The databases are closed while the library's code is still mapped; after dlclose the pointers
  // would lead nowhere, so they are cleared as well.
  if (m_exports.DisConnectAllDatabase) m_exports.DisConnectAllDatabase();
  dlclose(m_library);
  m_library = nullptr;
  m_exports = Exports();
}
