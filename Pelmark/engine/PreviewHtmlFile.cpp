/*
 * Splices a charset declaration into a message body on writing and takes it out again on reading,
 * both by the rule in DeclarationPlace, so files written under one rule need the same rule to be
 * read back.
 */
#include "engine/PreviewHtmlFile.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "win/Text.h"

namespace {

// Where the declaration goes: behind a document type that opens the page, else first.
size_t DeclarationPlace(const std::string& utf8) {
  // With one blank before a 15-character document type, start is 1, the closing bracket is at 15
  // and the answer is 16.
  size_t start = utf8.find_first_not_of(" \t\r\n\f");
  if (start == std::string::npos) return 0;
  const std::string doctype = "<!doctype";
  if (win::ToLower(win::FromUtf8(utf8.substr(start, doctype.size()))) != win::FromUtf8(doctype)) return 0;
  size_t end = utf8.find('>', start);
  return end == std::string::npos ? 0 : end + 1;
}

}  // namespace

bool WritePreviewHtmlFile(const std::wstring& path, const std::wstring& html) {
  std::ofstream file(win::ToUtf8(path), std::ios::binary | std::ios::trunc);
  if (!file) return false;
  std::string bytes = win::ToUtf8(html);
  bytes.insert(DeclarationPlace(bytes), kPreviewCharsetDeclaration);
  file << bytes;
  // Closing flushes the buffer, so a late write error shows in the state tested next.
  file.close();
  return bool(file);
}

bool ReadPreviewHtmlFile(const std::wstring& path, std::wstring& html) {
  std::ifstream file(win::ToUtf8(path), std::ios::binary);
  if (!file) return false;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t length = std::strlen(kPreviewCharsetDeclaration);
  size_t at = bytes.find(kPreviewCharsetDeclaration);
  if (at != std::string::npos) {
    std::string body = bytes;
    // The place is computed on the text without the declaration, as the writer did.
    body.erase(at, length);
    // Only the writer's own place counts; a declaration elsewhere belongs to the body.
    if (DeclarationPlace(body) == at) bytes = std::move(body);
  }
  html = win::FromUtf8(bytes);
  return true;
}
