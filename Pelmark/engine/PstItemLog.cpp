/*
 * Records in a SQL database which items a run has saved, through a library that must be loaded and
 * for a log that SaveFileLog has activated; opening the database alone does not activate it. An
 * item passes through a pending row, then MarkItemSaved on success or DropPendingItem on failure.
 * Saved marks collect in m_savedMarks and are written in batches, so the calls that read or change
 * an item's row first write a mark waiting for it. Every statement goes to the database named by
 * m_databaseName, so marks must be flushed before that name changes.
 */
#include "engine/PstItemLog.h"

#include <algorithm>

#include "engine/DatabaseFile.h"
#include "engine/FileLog.h"
#include "engine/ItemLogSql.h"
#include "eml/FileSystemUtils.h"

CPstItemLog::~CPstItemLog() {
  // An exception leaving a destructor would end the program, so none may pass.
  try {
    FlushSavedMarks();
  } catch (...) {
    // Unwritten marks leave pending rows, which the next run checks.
  }
}

void CPstItemLog::LoadDatabaseDll() { m_dll.Load(); }

void CPstItemLog::UnloadDatabaseDll() {
  // Disconnecting comes first because it still needs the library, both for the waiting marks and
  // for closing the connection.
  Disconnect();
  m_dll.Unload();
}

bool CPstItemLog::OpenItemLog(const std::wstring& pstFolder, const std::wstring& fileName,
                              bool keep) {
  FlushSavedMarks();
  // A typed name such as "../x" or "a/b" must not put the log, or a delete,
  // outside the ItemLog folder.
  m_databaseName = SanitizeFileName(fileName);
  // Cleared before the name is tested, so a refused name does not leave the previous log's path
  // behind.
  m_databasePath.clear();
  if (m_databaseName.empty()) return false;
  const std::wstring path = CreateFolderPath(pstFolder, L"ItemLog") + L"/" + m_databaseName + L".dat";
  m_databasePath = path;
  if (!keep) {
    // The library keeps a connection open on its file; deleting under it would
    // leave the run writing into the deleted file.
    m_dll.DisconnectDataBase(m_databaseName);
    DeleteDatabaseFiles(path);
  }
  return m_dll.CreateDataBase(path, L"", L"", m_databaseName);
}

bool CPstItemLog::Disconnect() {
  FlushSavedMarks();
  return m_dll.DisconnectDataBase(m_databaseName);
}

bool CPstItemLog::FlushSavedMarks() {
  if (m_savedMarks.empty()) return true;
  const std::wstring sql = MarkSavedBatchSql(kItemLogTable, m_savedMarks);
  // The batch is dropped before its result is known: after a failure it is not tried again, and
  // false is the only sign of it.
  m_savedMarks.clear();
  // Only the library is asked for here, not the active flag, so marks taken while the log was
  // active can still be written later.
  return m_dll.IsLoaded() && m_dll.InsertRow(sql, m_databaseName);
}

void CPstItemLog::FlushSavedMarkOf(const std::wstring& value) {
  if (std::find(m_savedMarks.begin(), m_savedMarks.end(), value) != m_savedMarks.end()) FlushSavedMarks();
}

bool CPstItemLog::IsItemLogged(const std::wstring& identity, const std::wstring& table) {
  if (!m_dll.IsLoaded()) return false;
  const std::wstring value = SqlIdentityText(identity);
  if (!m_active || value.empty()) return false;
  // The database does not know of a waiting mark yet, so without this an item just saved would be
  // looked up in its old state.
  FlushSavedMarkOf(value);
  return m_dll.IsRowFound(SelectSavedByEidSql(table, value), m_databaseName);
}

bool CPstItemLog::InsertLogRow(const std::wstring& identity, const std::wstring& table) {
  if (!m_dll.IsLoaded()) return false;
  const std::wstring value = SqlIdentityText(identity);
  if (!m_active) return true;
  if (value.empty()) return false;
  FlushSavedMarks();
  return m_dll.InsertRow(PstLogInsertSql(table, L"", value), m_databaseName);
}

bool CPstItemLog::MarkItemPending(const std::wstring& identity, const std::wstring& pstPath, bool pending) {
  if (!m_dll.IsLoaded() || !m_active) return true;
  const std::wstring value = SqlIdentityText(identity);
  if (value.empty() || pstPath.empty()) return false;
  // A waiting mark of the same item must not take the new row for saved.
  FlushSavedMarkOf(value);
  const std::wstring sql = pending ? UpdateSubjectByEidSql(kItemLogTable, value, pstPath)
                                   : PstLogInsertSql(kItemLogTable, DoubleQuotes(pstPath), value);
  return m_dll.InsertRow(sql, m_databaseName);
}

bool CPstItemLog::MarkItemsPending(const std::vector<std::wstring>& identities, const std::wstring& pstPath) {
  if (!m_dll.IsLoaded() || !m_active || identities.empty()) return true;
  if (pstPath.empty()) return false;
  const std::wstring subject = DoubleQuotes(pstPath);
  std::wstring rows;
  bool waiting = false;
  for (const std::wstring& identity : identities) {
    const std::wstring value = SqlIdentityText(identity);
    // Rows are only collected in this loop, so one unusable identity ends the call with nothing
    // written for the others.
    if (value.empty()) return false;
    waiting = waiting || std::find(m_savedMarks.begin(), m_savedMarks.end(), value) != m_savedMarks.end();
    AppendBatchRow(rows, subject, value);
  }
  // A waiting mark of one of the items must not take its new row for saved.
  if (waiting) FlushSavedMarks();
  return m_dll.InsertRow(PstLogInsertBatchSql(kItemLogTable, rows), m_databaseName);
}

bool CPstItemLog::MarkItemSaved(const std::wstring& identity) {
  if (!m_dll.IsLoaded() || !m_active) return true;
  std::wstring value = SqlIdentityText(identity);
  if (value.empty()) return false;
  m_savedMarks.push_back(std::move(value));
  // With a batch of 64, the first 63 marks answer true while they merely wait; the 64th writes
  // them all and answers for the whole batch. True is therefore no proof that this mark is in the
  // database.
  return m_savedMarks.size() < kSavedMarkBatch || FlushSavedMarks();
}

bool CPstItemLog::DropPendingItem(const std::wstring& identity) {
  if (!m_dll.IsLoaded() || !m_active) return true;
  const std::wstring value = SqlIdentityText(identity);
  if (value.empty()) return false;
  FlushSavedMarkOf(value);
  return m_dll.InsertRow(DeletePendingByEidSql(kItemLogTable, value), m_databaseName);
}

bool CPstItemLog::IsItemPending(const std::wstring& identity, const std::wstring& pstPath) {
  // The writing calls answer true when there is no log, but here true would claim that a row
  // exists.
  if (!m_dll.IsLoaded() || !m_active) return false;
  const std::wstring value = SqlIdentityText(identity);
  if (value.empty()) return false;
  FlushSavedMarkOf(value);
  return m_dll.IsRowFound(SelectPendingByEidSql(kItemLogTable, value, pstPath), m_databaseName);
}

void CPstItemLog::SaveFileLog(const std::wstring& pstFolder, const std::wstring& pstPath,
                              const std::wstring& name, int64_t splitSize) {
  // The marks belong to the log as it was active so far.
  FlushSavedMarks();
  m_active = false;
  if (pstFolder.empty() || pstPath.empty() || name.empty()) return;
  m_active = true;
  ST_FILE_LOG_RECORD record;
  record.pstFolder = pstFolder;
  record.pstPath = pstPath;
  record.splitSize = splitSize;
  SaveFileLogRecord(record, GetFileLogPath(pstFolder, name));
}
