/*
 * Keeps a small record per PST base name on disk and decides from it whether an incremental run
 * goes on in the last PST file or starts a new one. Saving and loading share one byte form, so
 * FileLogRecordBytes and ReadFileLogRecord must list the fields in the same order.
 * ChooseIncrementalPstPath loads the record, tests the file it names and otherwise asks for a new
 * unique name.
 */
#include "engine/FileLog.h"

#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "eml/FileSystemUtils.h"
#include "win/Archive.h"
#include "win/Text.h"

namespace {

bool FileExists(const std::wstring& path) {
  return !path.empty() && ::access(win::ToUtf8(path).c_str(), F_OK) == 0;
}

}  // namespace

// With empty texts the 44 bytes are 24 for the four integers (8 + 8 + 4 + 4) and 4 for each of the
// five texts.
std::string FileLogRecordBytes(const ST_FILE_LOG_RECORD& record) {
  win::ArchiveWriter ar;
  ar.WriteString(record.pstFolder);
  ar.WriteString(record.pstPath);
  ar.WriteString(record.reserved1);
  ar.WriteInt64(record.splitSize);
  ar.WriteString(record.reserved2);
  ar.WriteString(record.reserved3);
  ar.WriteInt64(record.reserved4);
  ar.WriteInt32(record.reserved5);
  ar.WriteInt32(record.reserved6);
  return ar.Bytes();
}

bool ReadFileLogRecord(const std::string& bytes, ST_FILE_LOG_RECORD& record) {
  win::ArchiveReader ar(bytes);
  return ar.ReadString(record.pstFolder) && ar.ReadString(record.pstPath) &&
         ar.ReadString(record.reserved1) && ar.ReadInt64(record.splitSize) &&
         ar.ReadString(record.reserved2) && ar.ReadString(record.reserved3) &&
         ar.ReadInt64(record.reserved4) && ar.ReadInt32(record.reserved5) &&
         ar.ReadInt32(record.reserved6);
}

bool SaveFileLogRecord(const ST_FILE_LOG_RECORD& record, const std::wstring& path) {
  if (path.empty()) return false;
  const std::string target = win::ToUtf8(path);
  // Stands beside the target, so both are on one file system, as rename needs.
  const std::string fresh = target + ".new";
  try {
    const std::string bytes = FileLogRecordBytes(record);
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is tested after close, because the last bytes may be written, and fail, only
    // there.
    if (out && ::rename(fresh.c_str(), target.c_str()) == 0) return true;
  } catch (...) {
  }
  ::unlink(fresh.c_str());
  return false;
}

bool LoadFileLogRecord(const std::wstring& path, ST_FILE_LOG_RECORD& record) {
  if (!FileExists(path)) return false;
  // A new name for each load keeps loads running at the same time apart.
  const std::wstring copy = MakeTempCopyPath() + L"/" + NewGuidText() + L".dat";
  bool ok = false;
  try {
    std::error_code ec;
    if (std::filesystem::copy_file(win::ToUtf8(path), win::ToUtf8(copy),
                                   std::filesystem::copy_options::overwrite_existing, ec)) {
      std::ifstream in(win::ToUtf8(copy), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ok = !in.bad() && ReadFileLogRecord(bytes, record);
    }
  } catch (...) {
    ok = false;
  }
  // Reached after a failed copy too; DeleteTempCopy just returns false when there is no file.
  DeleteTempCopy(copy);
  return ok;
}

std::wstring GetFileLogPath(const std::wstring& baseFolder, const std::wstring& name) {
  const std::wstring cleaned = SanitizeFileName(name);
  if (cleaned.empty()) return std::wstring();
  return CreateFolderPath(baseFolder, L"FileLog") + L"/" + cleaned + L".last";
}

std::wstring MakeTempCopyPath() { return CreateFolderPath(GetProgramFolder(), L"TVNATemp"); }

bool DeleteTempCopy(const std::wstring& path) {
  return FileExists(path) && ::unlink(win::ToUtf8(path).c_str()) == 0;
}

std::wstring RecordedPstPath(const std::wstring& name, const std::wstring& pstFolder) {
  // Read as ChooseIncrementalPstPath reads it.
  ST_FILE_LOG_RECORD record;
  // The result is not needed: a load that fails before this field leaves pstPath empty.
  LoadFileLogRecord(GetFileLogPath(pstFolder, name), record);
  return record.pstPath;
}

void RemoveFileLog(const std::wstring& name, const std::wstring& pstFolder) {
  const std::wstring path = GetFileLogPath(pstFolder, name);
  if (!path.empty()) ::unlink(win::ToUtf8(path).c_str());
}

bool ContinuesPstFile(int64_t size, int64_t splitSize, int64_t recordSplitSize) {
  // With split sizes 40 and 60 the limit is 60: a file of 50 goes on, one of 60 does not. A size
  // of -1 or 0 goes on.
  if (recordSplitSize > splitSize) splitSize = recordSplitSize;
  return !(size > 0 && splitSize > 0 && size >= splitSize);
}

std::wstring ChooseIncrementalPstPath(const std::wstring& name, const std::wstring& pstFolder,
                                      std::wstring& extension, int64_t splitSize) {
  ST_FILE_LOG_RECORD record;
  LoadFileLogRecord(GetFileLogPath(pstFolder, name), record);
  const std::wstring& path = record.pstPath;
  // An empty path, as when no record was found, fails FileExists and leads to a new file.
  if (FileExists(path) && ContinuesPstFile(GetFileSize64(path), splitSize, record.splitSize))
    return path;
  // MakeUniqueFilePath settles the file's own name ("Archive1"); the record stays
  // under the base name.
  std::wstring fileName = name;
  return MakeUniqueFilePath(pstFolder, fileName, extension);
}
