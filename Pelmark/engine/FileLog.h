#pragma once
// The file log of PST runs: one record per PST base name, <PST folder>/FileLog/
// <name>.last, naming the PST file last opened and the split size, so that an
// incremental run goes on writing into that file.
#include <cstdint>
#include <string>

// Fields in file order; every text is an archive string, integers little-endian.
// A record whose texts are all empty is 44 bytes long.
struct ST_FILE_LOG_RECORD {
  std::wstring pstFolder;
  std::wstring pstPath;
  std::wstring reserved1;  // always empty; ignored when read
  int64_t splitSize = 0;   // bytes; 0 = no splitting
  std::wstring reserved2;
  std::wstring reserved3;
  int64_t reserved4 = 0;
  int32_t reserved5 = 0;
  int32_t reserved6 = 0;
};

// The record's bytes as the file holds them.
std::string FileLogRecordBytes(const ST_FILE_LOG_RECORD& record);
// Reads the nine fields in order; true when all were read (fields read before a
// failure stay in the record).
bool ReadFileLogRecord(const std::string& bytes, ST_FILE_LOG_RECORD& record);

// Writes the record into a new file that then replaces the old one, so that a
// process killed meanwhile leaves either record whole; false on any failure.
bool SaveFileLogRecord(const ST_FILE_LOG_RECORD& record, const std::wstring& path);
// Reads the record through a private copy in MakeTempCopyPath, deleted again in
// every case. False when the path is empty, the file is missing or the record is
// incomplete.
bool LoadFileLogRecord(const std::wstring& path, ST_FILE_LOG_RECORD& record);

// <base folder>/FileLog/<name>.last, the folder created when missing. The name is
// cleaned as a file name first, so it never leaves that folder; empty when
// nothing of it is left.
std::wstring GetFileLogPath(const std::wstring& baseFolder, const std::wstring& name);
// The folder for temporary copies: "TVNATemp" in the program folder, created when missing.
std::wstring MakeTempCopyPath();
// True when the file existed and is deleted now.
bool DeleteTempCopy(const std::wstring& path);

// The PST file that the file log of `name` in `pstFolder` names; empty when
// there is no record.
std::wstring RecordedPstPath(const std::wstring& name, const std::wstring& pstFolder);
// Deletes the file log of `name`, so that no later run continues its file.
void RemoveFileLog(const std::wstring& name, const std::wstring& pstFolder);

// Whether an incremental run goes on in a PST file of `size` bytes (-1: cannot
// be read): yes unless splitting is on (the larger of the two split sizes above
// 0) and the file has reached it.
bool ContinuesPstFile(int64_t size, int64_t splitSize, int64_t recordSplitSize);

// The PST file an incremental run opens: the one the file log of `name` names,
// while it exists and is below the split size (the larger of `splitSize` and the
// record's; 0 = no splitting; a size that cannot be read counts as below), else a
// new unique file in `pstFolder`. `extension` comes back as the new file's. The
// name is not changed: the run keeps saving its file-log records under the base
// name it passed, which is the one the next run reads.
std::wstring ChooseIncrementalPstPath(const std::wstring& name, const std::wstring& pstFolder,
                                      std::wstring& extension, int64_t splitSize);
