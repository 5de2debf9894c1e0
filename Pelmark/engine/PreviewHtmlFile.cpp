#include "engine/PreviewHtmlFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "win/Text.h"

bool WritePreviewHtmlFile(const std::wstring& path, const std::wstring& html) {
  std::ofstream file(win::ToUtf8(path), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << kPreviewCharsetDeclaration << win::ToUtf8(html);
  file.close();
  return bool(file);
}

bool ReadPreviewHtmlFile(const std::wstring& path, std::wstring& html) {
  std::ifstream file(win::ToUtf8(path), std::ios::binary);
  if (!file) return false;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.compare(0, std::strlen(kPreviewCharsetDeclaration), kPreviewCharsetDeclaration) == 0)
    bytes.erase(0, std::strlen(kPreviewCharsetDeclaration));
  html = win::FromUtf8(bytes);
  return true;
}
