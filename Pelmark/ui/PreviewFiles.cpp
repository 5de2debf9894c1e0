/*
 * Remakes the preview folder from scratch and confirms the result before handing out its path.
 */
#include "ui/PreviewFiles.h"

#include <sys/stat.h>

#include "eml/FileSystemUtils.h"
#include "win/Text.h"

std::wstring PreparePreviewFile(std::wstring& errorText) {
  const std::wstring temp = GetTempFolder(errorText);
  if (temp.empty()) {
    // Fills in a reason only when GetTempFolder gave none, so an empty answer comes with a text.
    if (errorText.empty()) errorText = L"There is no private temporary folder.";
    return {};
  }
  DeleteFolderTree(temp, kPreviewFolderName);
  const std::wstring wanted = temp + L"/" + kPreviewFolderName;
  const std::wstring folder = CreateFolderPath(temp, kPreviewFolderName);
  // Only the folder itself, never a link or whatever else a failed making answers.
  struct stat st {};
  // lstat looks at the entry itself where stat would follow a link, so a link to a folder fails
  // S_ISDIR.
  if (folder != wanted || ::lstat(win::ToUtf8(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    errorText = L"The folder \"" + wanted + L"\" cannot be created.";
    return {};
  }
  return folder;
}

std::wstring PreparePreviewFile() {
  std::wstring ignored;
  return PreparePreviewFile(ignored);
}
