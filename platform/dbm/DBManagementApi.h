#pragma once
// The exports of the item-log database library "TovanaDBManagement.Dll"
// (libTovanaDBManagement.so). The program loads the library by file name and binds
// every export by name (dlsym), so this header gives the names and the pointer types.
//
// All exports have C linkage. Texts are null-terminated wide strings; the library
// copies what it keeps and never holds on to the caller's buffers. A null text
// counts as empty. No export throws.
//
//   CreateDataBase(path, user, password, name)  creates the file when missing, opens
//       it otherwise, makes sure the table "ItemLog" (Subject, EID) and its indexes
//       exist; user and password are accepted and ignored. True = open under name;
//       false when the file cannot be opened or written, with the reason on stderr.
//   InsertRow(sql, name)    runs one statement to its end; true = executed.
//   IsRowFound(sql, name)   runs one query; true = it returned a row.
//   DisconnectDataBase(name)   true = it was open and is closed now.
//   DisConnectAllDatabase()    closes every database of the process.
//   CreateTable, CheckDatabaseConnection, InsertMultiRow, GetPSTError: kept for the
//       callers that bind them; they do nothing and answer false.
//
// Every SQL text must hold exactly one statement: anything but white space after it
// is refused and nothing is run.

namespace dbm {

using CreateDataBaseFn = bool (*)(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*);
using InsertRowFn = bool (*)(const wchar_t*, const wchar_t*);
using IsRowFoundFn = bool (*)(const wchar_t*, const wchar_t*);
using DisconnectDataBaseFn = bool (*)(const wchar_t*);
using DisConnectAllDatabaseFn = void (*)();
using CreateTableFn = bool (*)(const wchar_t*, const wchar_t*);
using CheckDatabaseConnectionFn = bool (*)(const wchar_t*);
using InsertMultiRowFn = bool (*)(const wchar_t*, const wchar_t*);
using GetPSTErrorFn = bool (*)();

// The library's file, beside the program.
constexpr const wchar_t* kLibraryFileName = L"libTovanaDBManagement.so";

}  // namespace dbm
