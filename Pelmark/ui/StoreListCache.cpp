#include "ui/StoreListCache.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "eml/FileLarge.h"
#include "eml/FileSystemUtils.h"
#include "win/Archive.h"
#include "win/ErrorText.h"
#include "win/Text.h"

namespace {
// A file name is at most 255 bytes; the cache's own suffix takes four.
constexpr size_t kMaxCacheNameBytes = 255 - 4;
}  // namespace

std::wstring InterleaveNames(const std::wstring& a, const std::wstring& b) {
  const std::wstring& longer = a.size() < b.size() ? b : a;
  const std::wstring& shorter = a.size() < b.size() ? a : b;
  if (shorter.empty()) return longer;
  std::wstring result;
  result.reserve(longer.size() * 2);
  for (size_t i = 0; i < longer.size(); ++i) {
    result += longer[i];
    result += shorter[i % shorter.size()];
  }
  return result;
}

std::wstring GetStoreListCachePath(const std::wstring& key) {
  if (key.empty()) return {};
  const std::wstring name = SanitizeFileName(InterleaveNames(key, kStoreListKeySalt));
  if (win::Utf8Length(name) > kMaxCacheNameBytes) return {};
  const std::wstring program = GetProgramFolder();
  if (program.empty()) return {};
  const std::wstring folder = CreateFolderPath(program, kStoreListFolderName);
  if (folder.empty()) return {};
  return folder + L"/" + name + L".dat";
}

std::vector<std::wstring> ReadStoreListCache(const std::wstring& path) {
  std::vector<std::wstring> names;
  if (path.empty()) return names;
  // Read as the program reads every file it did not pick: without waiting, and
  // only a regular file, so that a pipe planted here cannot hold the export.
  CFileLarge file;
  if (!file.Open(path) || file.Size() <= 0) return names;
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  if (!file.Read(bytes.data(), file.Size())) return names;
  win::ArchiveReader ar(bytes);
  uint32_t count = 0;
  if (!ar.ReadUInt32(count) || count < 2) return names;
  // Each name is read before it is kept, so the count itself allocates nothing.
  for (uint32_t i = 0; i < count; ++i) {
    std::wstring name;
    if (!ar.ReadString(name)) break;
    names.push_back(std::move(name));
  }
  return names;
}

bool WriteStoreListCache(const std::wstring& path, const std::vector<std::wstring>& names) {
  if (path.empty()) return false;
  win::ArchiveWriter ar;
  ar.WriteUInt32(static_cast<uint32_t>(names.size()));
  for (const std::wstring& name : names) ar.WriteString(name);
  return WriteRegularFile(path, ar.Bytes());
}

bool DeleteStoreListCache(const std::wstring& path, std::wstring& errorText) {
  if (path.empty()) return true;
  if (std::remove(win::ToUtf8(path).c_str()) == 0 || errno == ENOENT) return true;
  errorText = win::TrimRightChars(win::GetSystemErrorText(win::SetLastErrorFromErrno()), L"\r\n");
  return false;
}
