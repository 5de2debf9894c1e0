#pragma once
// Conversion between bytes and text by Windows code page number, behaving like
// the Windows conversion: an invalid sequence gives U+FFFD, a code page that
// cannot be converted gives an empty result.
#include <string>
#include <string_view>

namespace win {

constexpr unsigned kCodePageAnsi = 1252;   // the system ANSI code page, fixed here
constexpr unsigned kCodePageUtf8 = 65001;
constexpr unsigned kCodePageUtf16LE = 1200;

// iconv's name for a Windows code page, or nullptr when there is none.
const char* IconvNameForCodePage(unsigned codePage);
// True when bytes of this code page can be converted here (0 is the ANSI code page).
bool IsCodePageSupported(unsigned codePage);

// Bytes to text. Code page 0 reads the bytes in the ANSI code page.
std::wstring MultiByteToText(unsigned codePage, std::string_view bytes);
// Text to bytes; characters the code page lacks become '?'. Empty when unsupported.
std::string TextToMultiByte(unsigned codePage, const std::wstring& text);

// UTF-16LE with surrogate pairs; an unpaired surrogate or an odd last byte gives U+FFFD.
// With keepNameBytes, a lone U+DC80-U+DCFF stays: it is a byte of a file name
// (see FromNativeName) in the program's own files.
std::string EncodeUtf16LE(const std::wstring& text);
// UTF-8 with overlong forms and encoded surrogates refused; each byte of an
// invalid sequence gives U+FFFD, or with keepNameBytes the lone surrogate U+DC00 + byte.
std::wstring DecodeUtf8(std::string_view bytes, bool keepNameBytes = false);
std::wstring DecodeUtf16LE(std::string_view bytes, bool keepNameBytes = false);

}  // namespace win
