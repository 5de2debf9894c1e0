/*
 * Turns source folder paths into destination hierarchies by text work alone; nothing here touches
 * the disk. DefaultFolderHierarchy tries to nest a folder below hierarchies in use, while
 * TrimFolderLevels cuts a fixed number of levels instead. Neither makes its result unique;
 * MakeUniqueHierarchy does that as a separate step.
 */
#include "eml/FolderHierarchy.h"

#include "win/Text.h"

namespace {

constexpr wchar_t kSep = L'\\';

std::wstring TrimSeparatorsLeft(const std::wstring& s) {
  size_t i = s.find_first_not_of(kSep);
  return i == std::wstring::npos ? std::wstring() : s.substr(i);
}

// The text from the first "\" on, without leading "\".
std::wstring DropFirstLevel(const std::wstring& h) {
  size_t i = h.find(kSep);
  return i == std::wstring::npos ? h : TrimSeparatorsLeft(h.substr(i));
}

}  // namespace

std::wstring PathToHierarchyForm(const std::wstring& path) {
  std::wstring h = path;
  for (wchar_t& c : h)
    if (c == L'/') c = kSep;
  return h;
}

bool IsHierarchyUsed(const HierarchyList& inUse, const std::wstring& hierarchy) {
  std::wstring lower = win::ToLower(hierarchy);
  for (const std::wstring& used : inUse)
    if (win::ToLower(used) == lower) return true;
  return false;
}

std::wstring DefaultFolderHierarchy(const HierarchyList& inUse, const std::wstring& path) {
  const std::wstring full = PathToHierarchyForm(path);
  // Without its first level (the drive); a path that begins with "\" has an
  // empty first level, so nothing is lost.
  std::wstring h = full;
  size_t first = h.find(kSep);
  if (first != std::wstring::npos && first > 0) h = h.substr(first);
  h = TrimSeparatorsLeft(h);

  // Each round tests the parent of h, then drops the first level of h. For "/a/b/c" the parents
  // tested are "a\b" and then "b"; if only "b" is in use the result is "b\c", and if neither is,
  // it is "c".
  for (size_t last = h.rfind(kSep); last != std::wstring::npos && last > 0; last = h.rfind(kSep)) {
    std::wstring parent = win::TrimChars(h.substr(0, last), L"\\");
    if (IsHierarchyUsed(inUse, parent)) return h;
    h = DropFirstLevel(h);
  }
  size_t last = full.rfind(kSep);
  return last == std::wstring::npos ? full : TrimSeparatorsLeft(full.substr(last));
}

std::wstring MakeUniqueHierarchy(const HierarchyList& inUse, const std::wstring& candidate) {
  std::wstring result = win::TrimChars(candidate, L"\\");
  // Suffixes pile up: with "Inbox" and "Inbox(1)" in use the result is "Inbox(1)(2)".
  for (int n = 1; IsHierarchyUsed(inUse, result); ++n) result += L"(" + std::to_wstring(n) + L")";
  return result;
}

std::wstring TrimFolderLevels(int trimLevel, const std::wstring& path) {
  std::wstring h = PathToHierarchyForm(path);
  if (trimLevel <= 0) {
    size_t last = h.rfind(kSep);
    return last == std::wstring::npos ? h : h.substr(last + 1);
  }
  for (int i = 0; i < trimLevel; ++i) {
    // A leading separator counts as a level: level 1 of "/a/b" gives "a\b", level 2 gives "b".
    size_t first = h.find(kSep);
    if (first == std::wstring::npos) break;
    h = h.substr(first + 1);
  }
  return h;
}
