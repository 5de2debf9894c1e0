#pragma once
// The preview's HTML file. It holds the message's HTML body as UTF-8 with one
// declaration, kPreviewCharsetDeclaration, put where a browser meets it first:
// at the very start, or right behind a document type that opens the body (so
// that the page keeps its standards mode). The first declaration wins, so a
// browser decodes the file as UTF-8 whatever charset the body itself declares
// further down. Whoever shows or reads the file keeps to this encoding;
// ReadPreviewHtmlFile gives the body back.
#include <string>

inline constexpr char kPreviewCharsetDeclaration[] = "<meta charset=\"utf-8\">";

// Creates or truncates the file and writes the body; false when the file
// cannot be opened or written.
bool WritePreviewHtmlFile(const std::wstring& path, const std::wstring& html);
// The body that WritePreviewHtmlFile wrote; false when the file cannot be read.
bool ReadPreviewHtmlFile(const std::wstring& path, std::wstring& html);
