#pragma once
// The Windows code page of a MIME charset name. 0 means no table knows the
// name; such text is read in the system's ANSI code page.
#include <string>

unsigned CodePageFromCharset(const std::wstring& name);

// One family of names each; they take the normalised (lower-case, trimmed) name
// and answer 0 when the family does not know it.
unsigned CodePageFromIsoName(const std::wstring& name);
unsigned CodePageFromIbmName(const std::wstring& name);
unsigned CodePageFromMacName(const std::wstring& name);
unsigned CodePageFromXName(const std::wstring& name);
unsigned CodePageFromWindowsName(const std::wstring& name);
unsigned CodePageFromOtherName(const std::wstring& name);
