#include "ui/PreviewFiles.h"

#include "eml/FileSystemUtils.h"

std::wstring PreparePreviewFile() {
  const std::wstring temp = GetTempFolder();
  if (temp.empty()) return {};
  DeleteFolderTree(temp, kPreviewFolderName);
  return CreateFolderPath(temp, kPreviewFolderName);
}
