// The C exports of libTovanaDBManagement.so. Nothing else of the library is visible
// (built with -fvisibility=hidden), and no exception leaves an export.
#include <string>
#include <string_view>

#include "ConnectionRegistry.h"
#include "win/Text.h"

#define DBM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::wstring TextOf(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// A database name as the registry looks it up, without a copy.
std::wstring_view NameOf(const wchar_t* name) { return name ? std::wstring_view(name) : std::wstring_view(); }

// A statement goes to UTF-8 straight from the caller's text, without a copy of it first.
std::string Utf8Of(const wchar_t* text) { return text ? win::ToUtf8(std::wstring_view(text)) : std::string(); }

template <typename Call>
bool Guarded(Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return false;
  }
}

}  // namespace

using dbm::ConnectionRegistry;

DBM_EXPORT bool CreateDataBase(const wchar_t* path, const wchar_t* /*user*/,
                               const wchar_t* /*password*/, const wchar_t* name) {
  return Guarded([&] {
    std::wstring file = TextOf(path);
    if (file.empty()) return false;
    return ConnectionRegistry::Instance().Open(TextOf(name), win::ToUtf8(file));
  });
}

DBM_EXPORT bool InsertRow(const wchar_t* sql, const wchar_t* name) {
  return Guarded([&] {
    auto connection = ConnectionRegistry::Instance().Find(NameOf(name));
    return connection && connection->Execute(Utf8Of(sql));
  });
}

DBM_EXPORT bool IsRowFound(const wchar_t* sql, const wchar_t* name) {
  return Guarded([&] {
    auto connection = ConnectionRegistry::Instance().Find(NameOf(name));
    return connection && connection->HasRow(Utf8Of(sql));
  });
}

DBM_EXPORT bool DisconnectDataBase(const wchar_t* name) {
  return Guarded([&] { return ConnectionRegistry::Instance().Close(TextOf(name)); });
}

DBM_EXPORT void DisConnectAllDatabase() {
  Guarded([] {
    ConnectionRegistry::Instance().CloseAll();
    return true;
  });
}

DBM_EXPORT bool CreateTable(const wchar_t*, const wchar_t*) { return false; }
DBM_EXPORT bool CheckDatabaseConnection(const wchar_t*) { return false; }
DBM_EXPORT bool InsertMultiRow(const wchar_t*, const wchar_t*) { return false; }
DBM_EXPORT bool GetPSTError() { return false; }
