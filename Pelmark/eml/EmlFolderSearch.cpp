// The folder search of CEmlFolderScanner.
#include <algorithm>

#include "eml/EmlFolderScanner.h"
#include "eml/EmlHeaderFields.h"
#include "eml/EmlHeaderScan.h"
#include "eml/StopState.h"
#include "win/Text.h"

// An empty folder gives "/name"; "/a/" joined with "b" gives "/a/b".
std::wstring JoinFolderPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (folder.empty() || folder.back() != L'/') path += L'/';
  path += name;
  return path;
}

// The last dot is sought in the whole path, not in the file name alone: for "/box.eml/note" the
// rest is "eml/note", which matches neither extension.
bool IsEmlFile(const std::wstring& path) {
  size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return false;
  // An extension of ASCII letters alone is compared as it stands; the case
  // mapping is asked only for others.
  const std::wstring_view rest = std::wstring_view(path).substr(dot + 1);
  if (std::all_of(rest.begin(), rest.end(), [](wchar_t c) { return c < 0x80 && !IsSpaceFast(c); })) {
    const size_t n = rest.size();
    return (n == 3 || n == 4) && emlscan::MatchesAt(rest, 0, n == 3 ? "eml" : "emlx");
  }
  // Only the front is trimmed, so "a. eml" counts as an EML file while "a.eml " with a blank at
  // its end does not.
  std::wstring ext = win::ToUpper(win::TrimLeft(path.substr(dot + 1)));
  return ext == L"EML" || ext == L"EMLX";
}

// A stop gives the same false as a folder without EML files; a caller cannot tell the two apart
// from the result.
bool CEmlFolderScanner::HasEmlFile(const std::wstring& folder,
                                   const std::vector<win::DirEntry>& entries) {
  for (const win::DirEntry& e : entries) {
    if (!PollStopState(m_stopState)) return false;
    // Only regular files: a pipe or device named like a message would block the reader.
    if (e.kind == win::DirEntryKind::File && IsEmlFile(JoinFolderPath(folder, e.name))) return true;
  }
  return false;
}

bool CEmlFolderScanner::FolderHasEmlFile(const std::wstring& folder) {
  std::vector<win::DirEntry> entries;
  std::wstring error;
  if (!win::ListDirectory(folder, entries, error)) return false;
  return HasEmlFile(folder, entries);
}

void CEmlFolderScanner::AddSearchRow(const std::wstring& folder) {
  if (m_searchSink) m_searchSink->AddSearchRow(folder);
}

// Recurses through SearchEmlSubfolders. The folder is reported before anything below it, and one
// listing serves both the test and the walk.
void CEmlFolderScanner::VisitFolder(const std::wstring& folder) {
  std::vector<win::DirEntry> entries;
  std::wstring error;
  if (!win::ListDirectory(folder, entries, error)) return;  // unreadable: skipped with its subtree
  if (HasEmlFile(folder, entries)) AddSearchRow(folder);
  SearchEmlSubfolders(folder, entries);
}

void CEmlFolderScanner::SearchEmlFolders(const std::wstring& root, IEmlFolderSearchSink* sink) {
  if (!sink || root.empty()) return;
  // AddSearchRow and SearchEmlSubfolders reach the sink through this member, the latter without a
  // null test, so it must be set before the walk starts.
  m_searchSink = sink;
  sink->ShowSearchStatus(root);
  std::vector<win::DirEntry> entries;
  std::wstring error;
  if (win::ListDirectory(root, entries, error)) {
    if (HasEmlFile(root, entries)) AddSearchRow(root);
    for (const win::DirEntry& e : entries) {
      // Leaves the loop, not the method, so that m_searchSink is still cleared below.
      if (!PollStopState(m_stopState)) break;
      if (e.kind != win::DirEntryKind::Folder) continue;  // files, and links never followed
      std::wstring sub = JoinFolderPath(root, e.name);
      sink->ShowSearchStatus(sub);
      VisitFolder(sub);
    }
  }
  m_searchSink = nullptr;
}

void CEmlFolderScanner::SearchEmlSubfolders(const std::wstring& folder,
                                            const std::vector<win::DirEntry>& entries) {
  for (const win::DirEntry& e : entries) {
    if (!PollStopState(m_stopState)) return;
    if (e.kind != win::DirEntryKind::Folder) continue;
    // The status names the parent here, not the subfolder about to be visited: for /m/a/b under
    // the root /m it shows /m, /m/a and /m/a again.
    m_searchSink->ShowSearchStatus(folder);
    VisitFolder(JoinFolderPath(folder, e.name));
  }
}
