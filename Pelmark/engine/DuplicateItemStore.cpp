#include "engine/DuplicateItemStore.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <sstream>

#include "engine/ComCall.h"
#include "engine/DatabaseFile.h"
#include "engine/ItemLogSql.h"
#include "eml/FileLarge.h"
#include "eml/FileSystemUtils.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"

namespace {

constexpr com::DispId kItemsCount = 1;
constexpr com::DispId kItemsMapiTable = 0xD;
constexpr com::DispId kTableExecSql = 0x6002000E;

constexpr wchar_t kFolderQuery[] = L"SELECT TOP 1 \"DAV:id\" from Folder where \"<<TagValue>>\" = '";
// PR_INTERNET_MESSAGE_ID, and the named property "TovanaID" of PSETID_Common.
constexpr wchar_t kMessageIdDasl[] = L"http://schemas.microsoft.com/mapi/proptag/0x1035001F";
constexpr wchar_t kIdentityDasl[] =
    L"http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-C000-000000000046}/TovanaID";

constexpr wchar_t kSettingsFileName[] = L"DupFileName.txt";
constexpr int kMinSettingsLimit = 20001;
constexpr int kMaxSettingsLimit = 49999;
constexpr size_t kLimitDigits = 49;
// The settings file is read this far at most.
constexpr int64_t kSettingsReadBytes = 64 * 1024;

std::wstring EscapedMessageId(const std::wstring& messageId) {
  std::wstring value = messageId;
  EscapeSqlText(value);
  return value;
}

std::wstring TextOf(const com::VariantArray& row, size_t i) {
  if (i >= row.size() || row[i].Type() != com::VT_BSTR) return std::wstring();
  return row[i].ToText();
}

ST_TABLE_DUPLICATE_ITEM_DATA& EnsureTable(ST_DUPLICATE_TABLE_LIST& list, const std::wstring& name) {
  if (ST_TABLE_DUPLICATE_ITEM_DATA* table = list.Find(name)) return *table;
  list.tables.push_back(std::make_unique<ST_TABLE_DUPLICATE_ITEM_DATA>(name));
  return *list.tables.back();
}

// The number at the start of text, read as the C library's atoi reads it, held
// within the range of int.
long LeadingNumber(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

}  // namespace

void ST_TABLE_DUPLICATE_ITEM_DATA::AddIdentity(std::wstring value) {
  if (value.find(L'\'') != std::wstring::npos) ++m_quotedIdentities;
  m_identityLookup.Insert(identities.emplace_back(std::move(value)));
}

void ST_TABLE_DUPLICATE_ITEM_DATA::AddMessageId(std::wstring value) {
  m_messageIdLookup.Insert(messageIds.emplace_back(std::move(value)));
}

bool ST_TABLE_DUPLICATE_ITEM_DATA::HoldsIdentity(const std::wstring& value) const {
  return m_identityLookup.Contains(value);
}

bool ST_TABLE_DUPLICATE_ITEM_DATA::HoldsIdentityPath(const std::wstring& path) const {
  // A path without quotes is its own literal, and a path with one can only be
  // held when some held value has a quote.
  if (m_quotedIdentities == 0 || path.find(L'\'') == std::wstring::npos) return HoldsIdentity(path);
  return HoldsIdentity(SqlIdentityText(path));
}

bool ST_TABLE_DUPLICATE_ITEM_DATA::HoldsMessageId(const std::wstring& value) const {
  return m_messageIdLookup.Contains(value);
}

void ST_TABLE_DUPLICATE_ITEM_DATA::Clear() {
  m_identityLookup.Clear();
  m_messageIdLookup.Clear();
  m_quotedIdentities = 0;
  identities.clear();
  messageIds.clear();
}

ST_TABLE_DUPLICATE_ITEM_DATA* ST_DUPLICATE_TABLE_LIST::Find(const std::wstring& name) {
  if (lastFound && lastFound->tableName == name) return lastFound;
  for (auto& table : tables) {
    if (table->tableName == name) return lastFound = table.get();
  }
  return nullptr;
}

void ClearTableList(ST_DUPLICATE_TABLE_LIST& list) {
  for (auto& table : list.tables) table->Clear();
  list.heldRows = 0;
  list.lastFound = nullptr;
}

CDuplicateItemStore::~CDuplicateItemStore() {
  try {
    Unload();
    m_pool.reset();
  } catch (...) {
    // Nothing of a store's end may stop the writer that owns it.
  }
}

bool CDuplicateItemStore::IsDuplicate(const std::wstring& messageId, const std::wstring& identity,
                                      const std::wstring& table) {
  bool found;
  if (m_mode == kDuplicateCheckInFolder) {
    found = FindInFolderByRecordset(messageId, identity);
  } else {
    found = FindInMemory(messageId, identity, table) || FindInDatabase(messageId, identity, table);
  }
  if (found) return true;
  if (m_heldRows < m_limit) {
    AddToMemory(messageId, identity, table);
  } else {
    InsertItemRow(messageId, identity, table);
  }
  return false;
}

bool CDuplicateItemStore::FindInMemory(const std::wstring& messageId, const std::wstring& identity,
                                       const std::wstring& table) {
  ST_TABLE_DUPLICATE_ITEM_DATA* rows = m_inMemory.Find(table);
  if (!rows) return false;
  if (!identity.empty()) return rows->HoldsIdentityPath(identity);
  const std::wstring id = EscapedMessageId(messageId);
  return !id.empty() && rows->HoldsMessageId(id);
}

bool CDuplicateItemStore::FindInDatabase(const std::wstring& messageId,
                                         const std::wstring& identity, const std::wstring& table) {
  if ((messageId.empty() && identity.empty()) || !m_dll.IsLoaded()) return false;
  // Files asked by path come without a message id: nothing to prepare.
  const std::wstring id = messageId.empty() ? std::wstring() : EscapedMessageId(messageId);
  // A path without quotes is its own literal.
  const std::wstring sql = !id.empty() ? SelectByEidSql(table, id)
                           : identity.find(L'\'') == std::wstring::npos
                               ? SelectBySubjectSql(table, identity)
                               : SelectBySubjectSql(table, SqlIdentityText(identity));
  return m_dll.IsRowFound(sql, m_databaseName);
}

bool CDuplicateItemStore::FindInFolderByRecordset(const std::wstring& messageId,
                                                  const std::wstring& identity) {
  if ((messageId.empty() && identity.empty()) || m_targetItems.IsEmpty()) return false;
  int32_t count = 0;
  if (!GuardedComCall([&] { count = m_targetItems.GetInt(kItemsCount); }, nullptr) || count <= 0)
    return false;
  // The stamp holds the EML file's path exactly, so the path is asked exactly.
  const bool byMessageId = !messageId.empty();
  const std::wstring query =
      win::FillPlaceholders(kFolderQuery,
                            {{L"<<TagValue>>", byMessageId ? kMessageIdDasl : kIdentityDasl}}) +
      DoubleQuotes(byMessageId ? messageId : identity) + L"'";
  bool found = false;
  GuardedComCall(
      [&] {
        com::DispatchDriver table = m_targetItems.GetObject(kItemsMapiTable);
        com::DispatchDriver recordset = table.CallObject(kTableExecSql, {com::Variant(query)});
        found = recordset.GetInt(mapi::kRecordsetRecordCount) > 0;
        GuardedComCall([&] { recordset.CallMethod(mapi::kRecordsetClose); }, nullptr);
        SafeRelease(recordset);
        SafeRelease(table);
      },
      nullptr);
  return found;
}

void CDuplicateItemStore::AddToMemory(const std::wstring& messageId, const std::wstring& identity,
                                      const std::wstring& table) {
  ST_TABLE_DUPLICATE_ITEM_DATA* rows = m_inMemory.Find(table);
  if (!rows) return;
  int added = 0;
  if (!identity.empty()) {
    rows->AddIdentity(SqlIdentityText(identity));
    ++added;
  }
  if (std::wstring id = EscapedMessageId(messageId); !id.empty()) {
    rows->AddMessageId(std::move(id));
    ++added;
  }
  m_heldRows += added;
  if (added) ++m_inMemory.heldRows;
}

void CDuplicateItemStore::InsertItemRow(const std::wstring& messageId,
                                        const std::wstring& identity, const std::wstring& table) {
  OpenDatabase();
  if (!m_dll.IsLoaded() || (messageId.empty() && identity.empty())) return;
  if (m_heldRows < kMaxHeldRows) ++m_heldRows;
  m_dll.InsertRow(
      DuplicateInsertSql(table, SqlIdentityText(identity), EscapedMessageId(messageId)),
      m_databaseName);
}

void CDuplicateItemStore::LogExistingItem(const com::VariantArray& row) {
  const std::wstring messageId = TextOf(row, 0);
  const std::wstring identity = TextOf(row, 1);
  const std::wstring table = kItemLogTable;
  if (m_heldRows < m_limit) {
    AddToMemory(messageId, identity, table);
    return;
  }
  ST_TABLE_DUPLICATE_ITEM_DATA* pending =
      m_batchMode && m_dll.IsLoaded() ? m_pending.Find(table) : nullptr;
  if (!pending) {
    // The first row beyond the limit comes this way: it binds the library and
    // creates the database, after which the batch takes the rows.
    InsertItemRow(messageId, identity, table);
    return;
  }
  if (messageId.empty() && identity.empty()) return;
  // Both lists grow together, so the n-th entries stay one row.
  pending->AddIdentity(SqlIdentityText(identity));
  pending->AddMessageId(EscapedMessageId(messageId));
  if (++m_pending.heldRows > kBatchThreshold) WritePendingBatch();
}

void CDuplicateItemStore::WriteBatch(const ST_TABLE_DUPLICATE_ITEM_DATA& table) {
  // Rows wait in the batch only while the library is bound; without it a thread
  // would have nothing to call, and a later load would change what it reads.
  if (!m_dll.IsLoaded()) return;
  std::wstring rows;
  for (size_t i = 0; i < table.identities.size(); ++i) {
    const std::wstring& identity = table.identities[i];
    const std::wstring empty;
    const std::wstring& messageId = i < table.messageIds.size() ? table.messageIds[i] : empty;
    if (identity.empty() && messageId.empty()) continue;
    // Values were prepared for their literals when they were added.
    AppendBatchRow(rows, identity, messageId);
  }
  if (rows.empty()) return;
  const std::wstring sql = DuplicateBatchSql(table.tableName, rows);
  if (!StartInsertThread(GetFreeInsertSlot(), sql, &m_dll, m_databaseName)) {
    // Without a pool or a thread the rows are written here rather than lost.
    m_dll.InsertRow(sql, m_databaseName);
  }
}

void CDuplicateItemStore::WritePendingBatch() {
  for (const auto& table : m_pending.tables) WriteBatch(*table);
  ClearTableList(m_pending);
}

void CDuplicateItemStore::WaitForInsertThreads() {
  if (!m_pool) return;
  while (!m_pool->WaitAllIdle()) {
  }
}

ST_DB_INSERT_SLOT* CDuplicateItemStore::GetFreeInsertSlot() {
  return m_pool ? m_pool->GetFreeSlot() : nullptr;
}

void CDuplicateItemStore::Reset() {
  WaitForInsertThreads();
  m_heldRows = 0;
  for (ST_DUPLICATE_TABLE_LIST* list : {&m_inMemory, &m_pending}) {
    ClearTableList(*list);
    EnsureTable(*list, kItemLogTable);
  }
  m_pool.reset();
  m_pool = std::make_unique<CDBInsertSlotPool>();
}

void CDuplicateItemStore::Unload() {
  // Insert threads call through the library; it stays until they have ended.
  WaitForInsertThreads();
  m_heldRows = 0;
  ClearTableList(m_inMemory);
  ClearTableList(m_pending);
  m_loadFailed = false;
  m_dll.Unload();
  DeleteDatabaseFile();
  SafeRelease(m_targetItems);
}

void CDuplicateItemStore::DropTables() {
  m_heldRows = 0;
  for (ST_DUPLICATE_TABLE_LIST* list : {&m_inMemory, &m_pending}) {
    list->lastFound = nullptr;
    list->tables.clear();
    list->heldRows = 0;
  }
}

void CDuplicateItemStore::SetTargetFolder(const com::DispatchDriver& items) {
  if (items.IsEmpty()) {
    SafeRelease(m_targetItems);
  } else {
    m_targetItems = items;
  }
}

void CDuplicateItemStore::DeleteDatabaseFile() {
  if (m_databasePath.empty()) return;
  if (m_dll.IsLoaded()) {
    // The file goes only once nothing has it open.
    WaitForInsertThreads();
    m_dll.DisconnectDataBase(m_databaseName);
  }
  DeleteDatabaseFiles(m_databasePath);
}

void CDuplicateItemStore::OpenDatabase() {
  if (m_dll.IsLoaded()) return;
  DeleteDatabaseFile();
  if (m_loadFailed) return;
  LoadDatabaseDll();
  if (!m_dll.IsLoaded()) return;
  const std::wstring name = NewGuidText();
  m_databasePath = CreateFolderPath(GetProgramFolder(), L"DupIDF") + L"/" + name + L".dat";
  m_databaseName = name;
  m_dll.CreateDataBase(m_databasePath, L"", L"", m_databaseName);
}

void CDuplicateItemStore::LoadDatabaseDll() {
  if (m_dll.IsLoaded()) return;
  m_loadFailed = !m_dll.Load();
}

int ReadDupSettingsFile(CDuplicateItemStore& store) {
  store.SetLimit(CDuplicateItemStore::kDefaultLimit);
  const std::wstring path = GetProgramFolder() + L"/" + kSettingsFileName;
  if (::access(win::ToUtf8(path).c_str(), F_OK) != 0) return -1;
  // Two short lines are all it holds. Opened without waiting and only as a
  // regular file: a pipe put there must not hold the run's start.
  std::string line1, line2;
  {
    CFileLarge file;
    if (file.Open(path) && file.Size() > 0) {
      std::string head(static_cast<size_t>(std::min<int64_t>(file.Size(), kSettingsReadBytes)), '\0');
      if (file.Read(head.data(), static_cast<int64_t>(head.size()))) {
        std::istringstream in(head);
        std::getline(in, line1);
        std::getline(in, line2);
      }
    }
  }
  for (std::string* line : {&line1, &line2}) {
    if (!line->empty() && line->back() == '\r') line->pop_back();
  }
  if (line1.empty()) return -1;
  const char first = line1[0];
  const int mode = first >= '0' && first <= '9' ? first - '0' : 0;
  if (!line2.empty()) {
    const long limit = LeadingNumber(line2.substr(0, kLimitDigits));
    if (limit >= kMinSettingsLimit && limit <= kMaxSettingsLimit) store.SetLimit(static_cast<int>(limit));
  }
  return mode == kDuplicateCheckInMemory || mode == kDuplicateCheckInFolder ? mode : -1;
}
