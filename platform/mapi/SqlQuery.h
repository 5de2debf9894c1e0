#pragma once
// The small SQL dialect that tables answer:
//   SELECT [TOP n] "col" [, "col"...] FROM Folder [WHERE "<DASL name>" = 'text' [AND ...]]
// Texts use '' for a quote. DASL names are
//   http://schemas.microsoft.com/mapi/proptag/0xIIIITTTT
//   http://schemas.microsoft.com/mapi/string/{GUID}/name
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mapi {

class StoreFile;

struct SqlQuery {
  int64_t top = -1;  // -1: no TOP
  std::vector<std::wstring> columns;
  std::wstring table;
  std::vector<std::pair<std::wstring, std::wstring>> equals;  // DASL name, text
};

// False with a reason for text outside the dialect.
bool ParseSqlQuery(const std::wstring& sql, SqlQuery& query, std::wstring& error);

struct DaslProperty {
  bool named = false;
  uint32_t tag = 0;      // a tagged property
  std::wstring guid;     // a named one
  std::wstring name;
};
bool ParseDaslName(const std::wstring& dasl, DaslProperty& property);

// The number of messages of the folder that the query selects (TOP bounds it).
// Throws MapiError(MAPI_E_INVALID_PARAMETER) for text outside the dialect.
int64_t CountQueryMatches(StoreFile& store, int64_t folderId, const std::wstring& sql);

}  // namespace mapi
