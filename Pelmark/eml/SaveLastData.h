#pragma once
// SaveLastData.dat in the program folder: the root and the folder list of the
// last confirmed "Add EML Files Folder" dialog, restored at start-up.
//
// Format (little-endian, no header): the root as archive string, the number of
// records as 32-bit integer, then per record the folder path and the
// destination hierarchy as archive strings.
#include <string>

#include "eml/EmlFolderInfo.h"

inline constexpr wchar_t kSaveLastDataFileName[] = L"SaveLastData.dat";

// The file's full path in the program folder.
std::wstring GetSaveLastDataPath();

// Writes the file through a temporary file in the same folder and a rename,
// so that a crash never leaves a half-written list. False with the reason.
bool SaveLastData(const std::wstring& root, const EmlFolderInfoList& folders,
                  std::wstring& errorText);

// Empties the list, then reads the file into root and list; whatever was read
// before a damaged or missing part stays. True when the root is not empty and
// at least one record was read.
bool LoadLastData(std::wstring& root, EmlFolderInfoList& folders);
