#pragma once
// Opening the target folder that mirrors a source folder's destination
// hierarchy: the tagged folder path, the level-by-level lookup of sub-folders
// through the contents table of a Folders collection, the opening of a found
// level and the creation of a missing one.
#include <string>

#include "com/DispatchDriver.h"
#include "com/Variant.h"

class CTargetFolderWriter;

// Inside the engine the levels of a folder path are joined by this tag, and a
// path ends with it ("Inbox<<PELMARKTAG>>2024<<PELMARKTAG>>").
inline constexpr wchar_t kFolderPathTag[] = L"<<PELMARKTAG>>";
// Rows read per GetRows of a sub-folder lookup.
inline constexpr int kFolderLookupBatchRows = 3486;
// The name a level made only of blanks is created and found under.
inline constexpr wchar_t kBlankLevelName[] = L"Unknown";

// One decoded row of a Folders contents table.
struct ST_SUBFOLDER_ROW {
  std::wstring entryId;  // lower-case hex, two digits per byte
  std::wstring displayName;
  int hasSubfolders = 0;
  int contentCount = 0;
  std::wstring containerClass = L"IPF.Note";
  int hidden = 0;
};

// The folder class that a class text gives a new folder: "IPF.Note" unless the
// text names a journal, sticky note, contact, appointment or task folder.
std::wstring NormaliseFolderClass(const std::wstring& folderClass);
// Non-overlapping occurrences of the separator; 0 when either text is empty.
int CountOccurrences(const std::wstring& text, const std::wstring& separator);
// The tagged path as people read it: levels joined by "\", no "\" at the end.
std::wstring TaggedPathText(const std::wstring& taggedPath);
// The seven columns of a sub-folder lookup; the names are always asked as
// Unicode strings, so a name outside the ANSI code page is found again.
com::Variant BuildFolderColumns(int majorVersion);
void DecodeFolderRow(const com::Variant& row, ST_SUBFOLDER_ROW& decoded);
// Empties a GetRows result; any other value is left alone.
void FreeRowsVariant(com::Variant& rows);

// Finds the level by its display name (letter case and blanks at the ends
// aside) in the collection's contents table; `entryId` receives its entry ID.
bool FindSubfolderId(const com::DispatchDriver& folders, CTargetFolderWriter& writer, const std::wstring& levelName,
                     std::wstring& entryId);
// Opens a found level into `folder`: by entry ID through the writer's store,
// else by a scan of the collection by name.
bool OpenSubfolder(CTargetFolderWriter& writer, const std::wstring& entryId, std::wstring levelName,
                   const com::DispatchDriver& folders, com::DispatchDriver& folder);
// Creates a missing level into `folder` with the normalised class; a blank
// level name becomes "Unknown". An automation error replaces `errorText`.
bool CreateSubfolder(std::wstring& levelName, CTargetFolderWriter& writer, const com::DispatchDriver& folders,
                     com::DispatchDriver& folder, const std::wstring& folderClass, std::wstring& errorText);
// Finds or creates each level of the tagged path below the root; the writer's
// current folder is the last level reached, none when a level failed.
void WalkFolderPath(CTargetFolderWriter& writer, const std::wstring& taggedPath, const std::wstring& taggedClasses,
                    const std::wstring& tag, const com::DispatchDriver& rootFolder);
