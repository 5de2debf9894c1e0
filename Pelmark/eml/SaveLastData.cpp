/*
 * Saves a root and a folder list as one archive file and reads them back. The writer builds the
 * whole content in memory, puts it on disk under a temporary name and renames that over the real
 * file. The reader takes the whole file into memory and parses the fields in the same order, so
 * both sides must change together.
 */
#include "eml/SaveLastData.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "win/Archive.h"
#include "win/ErrorText.h"
#include "win/Folders.h"
#include "win/Text.h"

namespace {

std::wstring ErrnoText() {
  return win::TrimRightChars(win::GetSystemErrorText(win::SetLastErrorFromErrno()), L"\r\n");
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take only part of the bytes; the next round goes on at done. A call interrupted by
    // a signal is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::wstring GetSaveLastDataPath() {
  std::wstring folder = win::GetProgramFolder();
  if (folder.empty()) return std::wstring();
  return (folder == L"/" ? folder : folder + L"/") + kSaveLastDataFileName;
}

bool SaveLastData(const std::wstring& root, const EmlFolderInfoList& folders,
                  std::wstring& errorText) {
  const std::wstring path = GetSaveLastDataPath();
  if (path.empty()) {
    errorText = L"The program folder cannot be found.";
    return false;
  }
  win::ArchiveWriter ar;
  ar.WriteString(root);
  ar.WriteInt32(static_cast<int32_t>(folders.size()));
  for (const ST_EML_ITEM_FOLDER_INFO* f : folders) {
    // A null entry is written as two empty texts, so the records still match the count above.
    ar.WriteString(f ? f->folderPath : std::wstring());
    ar.WriteString(f ? f->hierarchy : std::wstring());
  }

  // mkstemp makes a new file of our own, so nothing planted at the name is followed.
  std::string temp = win::ToUtf8(path) + ".XXXXXX";
  // mkstemp puts the chosen name into temp itself; rename and unlink below use that name.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    errorText = ErrnoText();
    return false;
  }
  // fsync comes before the rename, or a crash could leave the final name on incomplete data.
  bool ok = WriteAll(fd, ar.Bytes()) && ::fsync(fd) == 0;
  // The text is fetched before close, which can change errno.
  if (!ok) errorText = ErrnoText();
  // A close error is reported only when nothing failed earlier, so the first reason is kept.
  if (::close(fd) != 0 && ok) {
    ok = false;
    errorText = ErrnoText();
  }
  if (ok && ::rename(temp.c_str(), win::ToUtf8(path).c_str()) != 0) {
    ok = false;
    errorText = ErrnoText();
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool LoadLastData(std::wstring& root, EmlFolderInfoList& folders) {
  ClearFolderInfoList(folders);
  root.clear();
  const std::wstring path = GetSaveLastDataPath();
  if (path.empty()) return false;
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  win::ArchiveReader ar(bytes);
  std::wstring readRoot;
  if (ar.ReadString(readRoot)) root = readRoot;
  int32_t count = 0;
  if (ar.ReadInt32(count)) {
    for (int32_t i = 0; i < count; ++i) {
      std::wstring folder, hierarchy;
      // A record counts only when both of its texts were read.
      if (!ar.ReadString(folder) || !ar.ReadString(hierarchy)) break;
      folders.push_back(new ST_EML_ITEM_FOLDER_INFO{folder, hierarchy, nullptr});
    }
  }
  return !root.empty() && !folders.empty();
}
