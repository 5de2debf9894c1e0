#pragma once
// The PST item log: which EML files a PST export has written, one database of the
// item-log library per PST file name in <PST folder>/ItemLog, so that a later
// incremental run skips them. Calls come from the run's PST code, one at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/DatabaseDll.h"

class CPstItemLog {
 public:
  CPstItemLog() = default;
  ~CPstItemLog();  // writes the saved marks that wait
  CPstItemLog(const CPstItemLog&) = delete;
  CPstItemLog& operator=(const CPstItemLog&) = delete;

  // Binds the database library of the program folder; a library that cannot be
  // loaded is shown once in a message box and the run goes on without a log.
  void LoadDatabaseDll();
  // Disconnects the log's database and unbinds the library (the run's end).
  void UnloadDatabaseDll();
  const std::wstring& LoadError() const { return m_dll.LoadError(); }

  // Opens <pstFolder>/ItemLog/<file name>.dat under the file name as database name.
  // The typed name is cleaned as a file name first. Unless keep is set, the old
  // database of that name is closed and deleted first, so the run starts empty.
  // True when the library opened the database.
  bool OpenItemLog(const std::wstring& pstFolder, const std::wstring& fileName, bool keep);
  bool Disconnect();

  // Whether the identity (an EML file's full path) is logged as saved; false
  // while the log is not active.
  bool IsItemLogged(const std::wstring& identity, const std::wstring& table);
  // Saved marks that wait at most; a killed run leaves at most this many
  // saved items with pending rows.
  static constexpr size_t kSavedMarkBatch = 64;
  // Logs the identity as saved. Answers true without writing while the log is
  // not active.
  bool InsertLogRow(const std::wstring& identity, const std::wstring& table);

  // An item's save is recorded in two steps, so that a run killed between the
  // save and its log row leaves a pending row naming the PST file, which the
  // next run checks for the item. Each answers true without writing while the
  // log is not active.
  // Before the save: the pending row; `pending` tells that the item has one
  // from an earlier attempt already, which then names pstPath instead.
  bool MarkItemPending(const std::wstring& identity, const std::wstring& pstPath, bool pending);
  // The pending rows of several items that have none, naming pstPath, in one
  // statement (as many single rows cost the log a write each); all or none.
  bool MarkItemsPending(const std::vector<std::wstring>& identities, const std::wstring& pstPath);
  // After the save: the row counts as logged. The marks of several saves go
  // into the log together (a run killed before that leaves their pending rows,
  // which the next run checks); every other call of this log, and a lookup of
  // an item whose mark waits, writes the waiting marks first.
  bool MarkItemSaved(const std::wstring& identity);
  // Writes the saved marks that wait; true when none failed.
  bool FlushSavedMarks();
  // After a failed save: the pending row goes.
  bool DropPendingItem(const std::wstring& identity);
  // Whether the item has a pending row naming pstPath (any file when empty).
  bool IsItemPending(const std::wstring& identity, const std::wstring& pstPath = {});
  bool IsLoaded() const { return m_dll.IsLoaded(); }

  // Activates the log when folder, path and name are all given and saves the
  // file-log record naming pstPath under <pstFolder>/FileLog/<name>.last; with
  // any of them empty, the log becomes inactive.
  void SaveFileLog(const std::wstring& pstFolder, const std::wstring& pstPath,
                   const std::wstring& name, int64_t splitSize);

  bool IsActive() const { return m_active; }
  const std::wstring& DatabaseName() const { return m_databaseName; }
  // The file of the last OpenItemLog; empty before.
  const std::wstring& DatabasePath() const { return m_databasePath; }

 private:
  // Writes the waiting saved marks first when `value` is one of them.
  void FlushSavedMarkOf(const std::wstring& value);

  CDatabaseDll m_dll;
  bool m_active = false;
  // Saved marks not yet written, as prepared identity values.
  std::vector<std::wstring> m_savedMarks;
  std::wstring m_databaseName;
  std::wstring m_databasePath;
};
