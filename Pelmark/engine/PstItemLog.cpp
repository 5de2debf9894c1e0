#include "engine/PstItemLog.h"

#include "engine/DatabaseFile.h"
#include "engine/FileLog.h"
#include "engine/ItemLogSql.h"
#include "eml/FileSystemUtils.h"

void CPstItemLog::LoadDatabaseDll() { m_dll.Load(); }

void CPstItemLog::UnloadDatabaseDll() {
  Disconnect();
  m_dll.Unload();
}

bool CPstItemLog::OpenItemLog(const std::wstring& pstFolder, const std::wstring& fileName,
                              bool keep) {
  // A typed name such as "../x" or "a/b" must not put the log, or a delete,
  // outside the ItemLog folder.
  m_databaseName = SanitizeFileName(fileName);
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

bool CPstItemLog::Disconnect() { return m_dll.DisconnectDataBase(m_databaseName); }

bool CPstItemLog::IsItemLogged(const std::wstring& identity, const std::wstring& table) {
  if (!m_dll.IsLoaded()) return false;
  const std::wstring value = SqlIdentityText(identity);
  if (!m_active || value.empty()) return false;
  return m_dll.IsRowFound(SelectSavedByEidSql(table, value), m_databaseName);
}

bool CPstItemLog::InsertLogRow(const std::wstring& identity, const std::wstring& table) {
  if (!m_dll.IsLoaded()) return false;
  const std::wstring value = SqlIdentityText(identity);
  if (!m_active) return true;
  if (value.empty()) return false;
  return m_dll.InsertRow(PstLogInsertSql(table, L"", value), m_databaseName);
}

bool CPstItemLog::MarkItemPending(const std::wstring& identity, const std::wstring& pstPath, bool pending) {
  if (!m_dll.IsLoaded() || !m_active) return true;
  const std::wstring value = SqlIdentityText(identity);
  if (value.empty() || pstPath.empty()) return false;
  const std::wstring sql = pending ? UpdateSubjectByEidSql(kItemLogTable, value, pstPath)
                                   : PstLogInsertSql(kItemLogTable, DoubleQuotes(pstPath), value);
  return m_dll.InsertRow(sql, m_databaseName);
}

bool CPstItemLog::MarkItemSaved(const std::wstring& identity) {
  if (!m_dll.IsLoaded() || !m_active) return true;
  const std::wstring value = SqlIdentityText(identity);
  return !value.empty() && m_dll.InsertRow(UpdateSubjectByEidSql(kItemLogTable, value, L""), m_databaseName);
}

bool CPstItemLog::DropPendingItem(const std::wstring& identity) {
  if (!m_dll.IsLoaded() || !m_active) return true;
  const std::wstring value = SqlIdentityText(identity);
  return !value.empty() && m_dll.InsertRow(DeletePendingByEidSql(kItemLogTable, value), m_databaseName);
}

bool CPstItemLog::IsItemPending(const std::wstring& identity, const std::wstring& pstPath) {
  if (!m_dll.IsLoaded() || !m_active) return false;
  const std::wstring value = SqlIdentityText(identity);
  return !value.empty() && m_dll.IsRowFound(SelectPendingByEidSql(kItemLogTable, value, pstPath), m_databaseName);
}

void CPstItemLog::SaveFileLog(const std::wstring& pstFolder, const std::wstring& pstPath,
                              const std::wstring& name, int64_t splitSize) {
  m_active = false;
  if (pstFolder.empty() || pstPath.empty() || name.empty()) return;
  m_active = true;
  ST_FILE_LOG_RECORD record;
  record.pstFolder = pstFolder;
  record.pstPath = pstPath;
  record.splitSize = splitSize;
  SaveFileLogRecord(record, GetFileLogPath(pstFolder, name));
}
