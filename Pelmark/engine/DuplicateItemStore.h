#pragma once
// The duplicate store of an incremental mailbox export: the identities of the items
// already in a target folder (their "TovanaID", the path of the EML file they came
// from, and their Internet message ids), filled by the folder preload and asked
// once per EML file. Up to a limit of held values everything stays in memory;
// beyond it, rows go into a database of the item-log library in the program
// folder's "DupIDF", written in batches by the insert threads. A settings file,
// DupFileName.txt in the program folder, can lower the limit or switch the test
// to a query on the target folder itself (mode 3).
//
// The preload runs on the session thread and the tests on the export's UI
// thread, never at the same time; insert threads get copies of their texts.
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/DispatchDriver.h"
#include "com/Variant.h"
#include "engine/DBInsertSlotPool.h"
#include "engine/DatabaseDll.h"
#include "engine/TextViewSet.h"

// 0: memory, then the database; 3: a query on the target folder.
using DUPLICATE_CHECK_MODE = int;
inline constexpr DUPLICATE_CHECK_MODE kDuplicateCheckInMemory = 0;
inline constexpr DUPLICATE_CHECK_MODE kDuplicateCheckInFolder = 3;

// One item-log table: identities and message ids, each as prepared for its literal.
struct ST_TABLE_DUPLICATE_ITEM_DATA {
  explicit ST_TABLE_DUPLICATE_ITEM_DATA(std::wstring name) : tableName(std::move(name)) {}
  ST_TABLE_DUPLICATE_ITEM_DATA(const ST_TABLE_DUPLICATE_ITEM_DATA&) = delete;
  ST_TABLE_DUPLICATE_ITEM_DATA& operator=(const ST_TABLE_DUPLICATE_ITEM_DATA&) = delete;

  void AddIdentity(std::wstring value);
  void AddMessageId(std::wstring value);
  bool HoldsIdentity(const std::wstring& value) const;
  // HoldsIdentity(SqlIdentityText(path)), without preparing the path when no
  // value held has a quote (then no path with one can match).
  bool HoldsIdentityPath(const std::wstring& path) const;
  bool HoldsMessageId(const std::wstring& value) const;
  void Clear();

  std::wstring tableName;
  // A deque never moves its texts, so the lookups below can point into them.
  std::deque<std::wstring> identities;
  std::deque<std::wstring> messageIds;

 private:
  // Searching the lists would grow with them; these keep every test flat.
  CTextViewSet m_identityLookup;
  CTextViewSet m_messageIdLookup;
  size_t m_quotedIdentities = 0;  // identities that hold a quote
};

// A list of tables (the store holds two: its in-memory rows and the pending batch).
struct ST_DUPLICATE_TABLE_LIST {
  // The table of that name, or none.
  ST_TABLE_DUPLICATE_ITEM_DATA* Find(const std::wstring& name);

  int heldRows = 0;
  ST_TABLE_DUPLICATE_ITEM_DATA* lastFound = nullptr;  // the last name looked up
  std::vector<std::unique_ptr<ST_TABLE_DUPLICATE_ITEM_DATA>> tables;
};

// Empties every table of the list (the tables stay); held rows := 0.
void ClearTableList(ST_DUPLICATE_TABLE_LIST& list);

class CDuplicateItemStore {
 public:
  static constexpr int kDefaultLimit = 50000;
  // Rows inserted one by one still count, up to this.
  static constexpr int kMaxHeldRows = 50010;
  // The pending batch is written once it holds more rows than this.
  static constexpr int kBatchThreshold = 5000;

  CDuplicateItemStore() = default;
  // Waits for the insert threads, unbinds the library and deletes the database file.
  ~CDuplicateItemStore();
  CDuplicateItemStore(const CDuplicateItemStore&) = delete;
  CDuplicateItemStore& operator=(const CDuplicateItemStore&) = delete;

  // Whether the item is already there; when it is not, it is recorded, so the
  // same item asked again is a duplicate. The identity is a file path and is
  // compared exactly; the message id in the logs' form (EscapeSqlText).
  bool IsDuplicate(const std::wstring& messageId, const std::wstring& identity,
                   const std::wstring& table);
  // One contents-table row of the preload: message id, identity, submit time;
  // values that are no text count as empty, and the submit time is not used.
  void LogExistingItem(const com::VariantArray& row);
  // Starts one multi-row INSERT of the table's rows on an insert thread.
  void WriteBatch(const ST_TABLE_DUPLICATE_ITEM_DATA& table);
  // WriteBatch for every table of the pending batch, then the batch is emptied.
  void WritePendingBatch();
  // Waits until no insert thread runs.
  void WaitForInsertThreads();

  // Start of a folder's preload: waits for the insert threads, empties both lists
  // (making their "ItemLog" tables), and gives the store a new insert pool.
  void Reset();
  // Binding a new folder: empties the lists, unbinds the library, deletes the
  // database file and detaches the target items.
  void Unload();
  // The end of a session: both lists lose their tables (the next preload makes
  // them again) and nothing counts as held.
  void DropTables();
  // The target folder's Items, asked by mode 3; an empty driver detaches them.
  void SetTargetFolder(const com::DispatchDriver& items);
  // Closes the database and deletes its file; the path is kept.
  void DeleteDatabaseFile();

  void SetMode(DUPLICATE_CHECK_MODE mode) { m_mode = mode; }
  DUPLICATE_CHECK_MODE Mode() const { return m_mode; }
  void SetLimit(int limit) { m_limit = limit; }
  int Limit() const { return m_limit; }
  // Once on, rows of the preload beyond the limit go to the pending batch.
  void SetBatchMode(bool on) { m_batchMode = on; }
  int HeldRows() const { return m_heldRows; }
  const std::wstring& DatabaseName() const { return m_databaseName; }
  const std::wstring& DatabasePath() const { return m_databasePath; }
  const std::wstring& LoadError() const { return m_dll.LoadError(); }
  ST_DUPLICATE_TABLE_LIST& InMemoryRows() { return m_inMemory; }
  ST_DUPLICATE_TABLE_LIST& PendingBatch() { return m_pending; }

  bool FindInMemory(const std::wstring& messageId, const std::wstring& identity,
                    const std::wstring& table);
  bool FindInDatabase(const std::wstring& messageId, const std::wstring& identity,
                      const std::wstring& table);
  bool FindInFolderByRecordset(const std::wstring& messageId, const std::wstring& identity);
  void AddToMemory(const std::wstring& messageId, const std::wstring& identity,
                   const std::wstring& table);
  void InsertItemRow(const std::wstring& messageId, const std::wstring& identity,
                     const std::wstring& table);
  // Binds the library and creates a new database when none is bound yet.
  void OpenDatabase();
  void LoadDatabaseDll();
  // A free insert slot, waiting as long as it takes; none without a pool.
  ST_DB_INSERT_SLOT* GetFreeInsertSlot();

 private:
  CDatabaseDll m_dll;
  std::wstring m_databaseName;
  int m_limit = kDefaultLimit;
  std::unique_ptr<CDBInsertSlotPool> m_pool;
  DUPLICATE_CHECK_MODE m_mode = kDuplicateCheckInMemory;
  ST_DUPLICATE_TABLE_LIST m_pending;
  ST_DUPLICATE_TABLE_LIST m_inMemory;
  bool m_batchMode = false;
  bool m_loadFailed = false;
  int m_heldRows = 0;
  std::wstring m_databasePath;
  com::DispatchDriver m_targetItems;
};

// Reads DupFileName.txt of the program folder: sets the store's limit (50000, or
// line 2's number when it lies within 20001 to 49999) and answers the mode of
// line 1 when it is 0 or 3, else -1 (also without the file or with line 1 empty).
int ReadDupSettingsFile(CDuplicateItemStore& store);
