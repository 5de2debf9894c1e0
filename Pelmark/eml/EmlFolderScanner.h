#pragma once
// The EML folder scanner: turns the EML files of one folder into item
// summaries and hands each one on, as a row of the item list or as a
// WM_EML_ITEM sent to a receiving window during an export; it also carries the
// folder search of the "Add EML Files Folder" dialog. Every operation polls the
// scanner's stop state before each directory entry, so the user can stop or
// pause it from another thread.
#include <atomic>
#include <string>
#include <vector>

#include "eml/EmlHeaderReader.h"
#include "eml/EmlItemSummary.h"
#include "msg/Messages.h"
#include "win/DirectoryListing.h"

// True when the file counts as an EML file: the text after the last "." of
// the path (not its first character), leading white space removed, is "EML"
// or "EMLX" in any letter case.
bool IsEmlFile(const std::wstring& path);

// Columns of the item list's grid.
enum EML_ITEM_COLUMN {
  EML_ITEM_COLUMN_IMPORTANCE = 0,
  EML_ITEM_COLUMN_ICON = 1,
  EML_ITEM_COLUMN_ATTACHMENT = 2,
  EML_ITEM_COLUMN_FROM = 3,
  EML_ITEM_COLUMN_SUBJECT = 4,
  EML_ITEM_COLUMN_DATE = 5,
  EML_ITEM_COLUMN_TO = 6,
  EML_ITEM_COLUMN_ATTACHMENTS = 9,  // hidden
  EML_ITEM_COLUMN_FILE_NAME = 10,   // hidden
};
// Images of the item list's image list.
constexpr int kItemImageMessage = 0;
constexpr int kItemImageAttachment = 5;

struct EmlItemCell {
  std::wstring text;
  int image = -1;  // none
};
using EmlItemRow = std::vector<EmlItemCell>;

// The item list's grid as the scanner fills it. The item list decides how a
// row made on the scanner's thread reaches its window.
class IEmlItemGrid {
 public:
  virtual ~IEmlItemGrid() = default;
  virtual int GetColumnCount() const = 0;
  // Adds the row (as many cells as there are columns) and redraws.
  virtual void AddItemRow(EmlItemRow row) = 0;
};

// Where a folder search reports to: the status text and each folder found.
// The dialog's implementation hands both to its own thread.
class IEmlFolderSearchSink {
 public:
  virtual ~IEmlFolderSearchSink() = default;
  virtual void ShowSearchStatus(const std::wstring& text) = 0;
  // Adds a row for the folder unless the folder is listed already.
  virtual void AddSearchRow(const std::wstring& folder) = 0;
};

class CEmlFolderScanner : public CEmlHeaderReader {
 public:
  CEmlFolderScanner() = default;
  CEmlFolderScanner(const CEmlFolderScanner&) = delete;
  CEmlFolderScanner& operator=(const CEmlFolderScanner&) = delete;

  // STOP_STATE, written by other threads. SetStopStates sets the scanner's
  // and its reader's together, as every caller that stops or pauses must.
  void SetStopState(int state) { m_stopState.store(state); }
  int GetStopState() const { return m_stopState.load(); }
  void SetStopStates(int state) {
    SetStopState(state);
    SetReaderStopState(state);
  }

  // Adds a row to the grid for every EML file directly in the folder and pings
  // the progress window (WM_EML_ITEM, 0, 0) for each; subfolders are skipped.
  void ListFolderItems(const std::wstring& folder, IEmlItemGrid* grid, msg::HWND progress);
  // Sends one WM_EML_ITEM (EML_ITEM_READY, the summary) to the window for every
  // EML file directly in the folder; the header is read only when parse is set.
  void PostFolderItems(const std::wstring& folder, bool parseHeaders, msg::HWND window);
  // Resets the summary; builds and delivers the item when the file is an EML file.
  void ReadEmlItemFile(const std::wstring& path);
  // Builds the summary of one file and delivers it; false when it is dropped.
  bool FillItemSummary(const std::wstring& path);
  void DeliverItem();
  const ST_EML_ITEM_SUMMARY& ItemSummary() const { return m_itemSummary; }

  // True when the folder directly holds an EML file; false when it holds none,
  // cannot be read, or the scanner is stopped.
  bool FolderHasEmlFile(const std::wstring& folder);
  // Walks the root and every folder below it, depth first in listing order,
  // and reports each folder that directly holds an EML file. Symbolic links
  // are not followed; a folder that cannot be read is skipped.
  void SearchEmlFolders(const std::wstring& root, IEmlFolderSearchSink* sink);

 private:
  // The regular files of the folder, in listing order, each after a poll.
  void ReadFolderFiles(const std::wstring& folder);
  bool HasEmlFile(const std::wstring& folder, const std::vector<win::DirEntry>& entries);
  void SearchEmlSubfolders(const std::wstring& folder, const std::vector<win::DirEntry>& entries);
  // Lists the folder, reports it when it holds an EML file, and walks below it.
  void VisitFolder(const std::wstring& folder);
  void AddSearchRow(const std::wstring& folder);
  void SendItem();

  std::atomic<int> m_stopState{0};
  IEmlItemGrid* m_itemGrid = nullptr;             // set for the duration of a listing
  IEmlFolderSearchSink* m_searchSink = nullptr;   // set for the duration of a search
  ST_EML_ITEM_SUMMARY m_itemSummary;
  msg::HWND m_receivingWindow = 0;                // set for the duration of an export's folder
  msg::HWND m_progressWindow = 0;
  bool m_parseHeaders = true;
  // The folder being read and the native name of the file at hand, while a
  // folder's files are read; the file is then opened relative to the folder.
  int m_folderFd = -1;
  const std::string* m_nativeName = nullptr;
};

// The path joined with a name by "/" (once, when the path already ends in it).
std::wstring JoinFolderPath(const std::wstring& folder, const std::wstring& name);
