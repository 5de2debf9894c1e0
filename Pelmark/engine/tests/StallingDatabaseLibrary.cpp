// An item-log library for the tests that kill a run: every call goes to the
// real library (PELMARK_REAL_DBM), and the write numbered PELMARK_STALL_AT_WRITE
// is never made: the library leaves the file PELMARK_STALL_MARK and waits
// there to be killed, as a process stopped at that moment would be.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "dbm/DBManagementApi.h"

#define STALL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class F>
F Real(const char* name) {
  static void* library = [] {
    const char* path = std::getenv("PELMARK_REAL_DBM");
    return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  }();
  return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

std::atomic<int> g_writes{0};

void StallAtTheChosenWrite() {
  const char* at = std::getenv("PELMARK_STALL_AT_WRITE");
  if (at == nullptr || ++g_writes != std::atoi(at)) return;
  if (const char* mark = std::getenv("PELMARK_STALL_MARK")) std::ofstream(mark) << "stalled\n";
  for (;;) pause();
}

}  // namespace

STALL_EXPORT bool CreateDataBase(const wchar_t* path, const wchar_t* user, const wchar_t* password,
                                 const wchar_t* name) {
  auto real = Real<dbm::CreateDataBaseFn>("CreateDataBase");
  return real && real(path, user, password, name);
}

STALL_EXPORT bool InsertRow(const wchar_t* sql, const wchar_t* name) {
  StallAtTheChosenWrite();
  auto real = Real<dbm::InsertRowFn>("InsertRow");
  return real && real(sql, name);
}

STALL_EXPORT bool IsRowFound(const wchar_t* sql, const wchar_t* name) {
  auto real = Real<dbm::IsRowFoundFn>("IsRowFound");
  return real && real(sql, name);
}

STALL_EXPORT bool DisconnectDataBase(const wchar_t* name) {
  auto real = Real<dbm::DisconnectDataBaseFn>("DisconnectDataBase");
  return real && real(name);
}

STALL_EXPORT void DisConnectAllDatabase() {
  if (auto real = Real<dbm::DisConnectAllDatabaseFn>("DisConnectAllDatabase")) real();
}

STALL_EXPORT bool CreateTable(const wchar_t*, const wchar_t*) { return false; }
STALL_EXPORT bool CheckDatabaseConnection(const wchar_t*) { return false; }
STALL_EXPORT bool InsertMultiRow(const wchar_t*, const wchar_t*) { return false; }
STALL_EXPORT bool GetPSTError() { return false; }
