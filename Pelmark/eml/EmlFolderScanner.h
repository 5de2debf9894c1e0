#pragma once
// The EML folder scanner: finds the folders that hold EML files below a root
// (the folder search of the "Add EML Files Folder" dialog). Every walk polls
// the scanner's stop state before each directory entry, so the user can stop
// or pause it from another thread.
#include <memory>
#include <string>
#include <vector>

#include "kit/StopState.h"
#include "win/DirectoryListing.h"

// True when the file counts as an EML file: the text after the last "." of
// the path (not its first character), leading white space removed, is "EML"
// or "EMLX" in any letter case.
bool IsEmlFile(const std::wstring& path);

// Where a folder search reports to: the status text and each folder found.
// The dialog's implementation hands both to its own thread.
class IEmlFolderSearchSink {
 public:
  virtual ~IEmlFolderSearchSink() = default;
  virtual void ShowSearchStatus(const std::wstring& text) = 0;
  // Adds a row for the folder unless the folder is listed already.
  virtual void AddSearchRow(const std::wstring& folder) = 0;
};

class CEmlFolderScanner {
 public:
  CEmlFolderScanner();
  virtual ~CEmlFolderScanner() = default;
  CEmlFolderScanner(const CEmlFolderScanner&) = delete;
  CEmlFolderScanner& operator=(const CEmlFolderScanner&) = delete;

  // The stop state that the walks poll. The owner of a run may share one
  // object among several workers.
  kit::StopState& StopState() { return *m_stop; }
  const std::shared_ptr<kit::StopState>& SharedStopState() const { return m_stop; }
  void SetStopState(std::shared_ptr<kit::StopState> stop);

  // True when the folder directly holds an EML file; false when it holds none,
  // cannot be read, or the scanner is stopped.
  bool FolderHasEmlFile(const std::wstring& folder);

  // Walks the root and every folder below it, depth first in listing order,
  // and reports each folder that directly holds an EML file. Symbolic links
  // are not followed; a folder that cannot be read is skipped.
  void SearchEmlFolders(const std::wstring& root, IEmlFolderSearchSink* sink);

 protected:
  // Waits while paused; false once the state asks to stop.
  bool KeepRunning() const;

 private:
  bool HasEmlFile(const std::wstring& folder, const std::vector<win::DirEntry>& entries);
  void SearchEmlSubfolders(const std::wstring& folder, const std::vector<win::DirEntry>& entries);
  // Lists the folder, reports it when it holds an EML file, and walks below it.
  void VisitFolder(const std::wstring& folder);
  void AddSearchRow(const std::wstring& folder);

  std::shared_ptr<kit::StopState> m_stop;
  IEmlFolderSearchSink* m_searchSink = nullptr;  // set for the duration of a search
};
