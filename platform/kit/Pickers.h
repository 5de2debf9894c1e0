#pragma once
// File and folder pickers. Callable from any thread, like the message boxes.
#include <string>
#include <utility>
#include <vector>

namespace kit {

enum class FilePickerMode { Open, Save };

struct FilePickerRequest {
  FilePickerMode mode = FilePickerMode::Open;
  std::wstring title;          // empty: the toolkit's default title
  // Pairs of description and pattern separated by "|", as
  // "CSV File(*.csv)|*.csv"; a lone text is its own description and pattern.
  std::wstring filter;
  int filterIndex = 1;         // counted from 1
  std::wstring initialFolder;
  std::wstring initialName;
  bool pathMustExist = false;
  bool fileMustExist = false;
  bool overwritePrompt = false;
};

struct FolderPickerRequest {
  std::wstring title;
  std::wstring initialFolder;
  bool withEditBox = false;
};

// The filter's pairs of description and pattern; empty pieces at the end are
// dropped and a lone text is its own description and pattern.
std::vector<std::pair<std::wstring, std::wstring>> ParseFileFilter(const std::wstring& filter);

// The pattern matching names whatever their letter case ("*.CSV" gives
// "*.[cC][sS][vV]"), for toolkits whose patterns are case-sensitive: the
// program's filters name extensions without regard to case.
std::wstring AnyCasePattern(const std::wstring& pattern);

// Answer true with the chosen path, or false when the user cancelled.
bool PickFile(const FilePickerRequest& request, std::wstring& path);
bool PickFolder(const FolderPickerRequest& request, std::wstring& path);

}  // namespace kit
