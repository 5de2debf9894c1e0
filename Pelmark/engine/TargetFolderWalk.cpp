/*
 * Turns a tagged folder path into an open folder in the target store, one level at a time,
 * creating what is missing. For each level the walk searches the contents table of the current
 * Folders collection; a hit is opened by entry ID or by a scan, a miss is created with a
 * normalised class. The folder reached is kept in the writer's m_folder, and its own Folders
 * collection becomes the search place for the next level. The writer also supplies the store for
 * opening by ID and the library version for the table columns. Lookup and creation must agree on
 * how blank names are replaced, or a level would be created but not found again.
 */
#include "engine/TargetFolderWalk.h"

#include <algorithm>
#include <cstdio>

#include "engine/ComCall.h"
#include "engine/RedemptionCalls.h"
#include "engine/TargetFolderWriter.h"
#include "win/Text.h"

using namespace redemption;

namespace {

// In a MAPI property tag the low 16 bits are the type: 0102 is binary, 001F a Unicode string, 000B
// a boolean and 0003 a 32-bit integer. DecodeFolderRow tests the cells against these types.
constexpr uint32_t PR_LONGTERM_ENTRYID_FROM_TABLE = 0x66700102;
constexpr uint32_t PR_ENTRYID = 0x0FFF0102;
constexpr uint32_t PR_DISPLAY_NAME = 0x3001001F;
constexpr uint32_t PR_CONTAINER_CLASS = 0x3613001F;
constexpr uint32_t PR_SUBFOLDERS = 0x360A000B;
constexpr uint32_t PR_CONTENT_COUNT = 0x36020003;
constexpr uint32_t PR_ATTR_HIDDEN = 0x10F4000B;

// Two digits and the terminator fill the buffer exactly, and the mask keeps the value within two
// digits. 10 is written as "0a".
void AppendHexByte(std::wstring& text, unsigned byte) {
  wchar_t digits[3];
  std::swprintf(digits, 3, L"%02x", byte & 0xFFu);
  text += digits;
}

// A cell as text: bytes as lower-case hex (only while no entry ID is known),
// a string as it is, anything else empty.
std::wstring CellText(const com::Variant& cell, bool wantBytes) {
  if (cell.Type() == com::VT_BSTR) return cell.ToText();
  std::wstring hex;
  if (!wantBytes) return hex;
  // Bytes may come as a plain byte array or as an array of variants. 0x0A and 0xFF give "0aff"
  // either way; variant elements that are not bytes are skipped.
  if (cell.Type() == (com::VT_ARRAY | com::VT_UI1)) {
    for (uint8_t b : cell.ToBytes()) AppendHexByte(hex, b);
  } else if (cell.Type() == (com::VT_ARRAY | com::VT_VARIANT)) {
    for (const com::Variant& element : cell.ToArray())
      if (element.Type() == com::VT_UI1) AppendHexByte(hex, unsigned(element.ToInt()));
  }
  return hex;
}

// The type is tested first, so a cell that holds an error or nothing counts as false.
bool IsTrue(const com::Variant& cell) { return cell.Type() == com::VT_BOOL && cell.ToBool(); }

// The name a level is created and looked up under.
std::wstring LevelNameOf(const std::wstring& level) {
  // Only a name made entirely of blanks is replaced; any other name keeps the blanks at its ends.
  return win::Trim(level).empty() ? std::wstring(kBlankLevelName) : level;
}

}  // namespace

// Item classes and folder classes are brought to one upper-case form and compared whole:
// "IPM.Contact" becomes "IPF.CONTACT" and gives "IPF.Contact". A longer class such as
// "IPF.Contact.Custom" matches nothing and gives "IPF.Note".
std::wstring NormaliseFolderClass(const std::wstring& folderClass) {
  const std::wstring cls = win::Replaced(win::ToUpper(folderClass), L"IPM.", L"IPF.");
  if (cls == L"IPF.ACTIVITY" || cls == L"IPF.JOURNAL") return L"IPF.Journal";
  if (cls == L"IPF.STICKYNOTE") return L"IPF.StickyNote";
  if (cls == L"IPF.CONTACT") return L"IPF.Contact";
  if (cls == L"IPF.APPOINTMENT") return L"IPF.Appointment";
  if (cls == L"IPF.TASK") return L"IPF.Task";
  return L"IPF.Note";
}

int CountOccurrences(const std::wstring& text, const std::wstring& separator) {
  // An empty separator would be found at the same position again and again, and the loop below
  // would not end.
  if (text.empty() || separator.empty()) return 0;
  int count = 0;
  // The search resumes after the whole separator, so "aa" is counted twice in "aaaa", not three
  // times.
  for (size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, at + separator.size()))
    ++count;
  return count;
}

// "Inbox<<PELMARKTAG>>2024<<PELMARKTAG>>" first becomes "Inbox\2024\" and then loses its last
// backslash. The fixed tag is replaced here, not one chosen by the caller.
std::wstring TaggedPathText(const std::wstring& taggedPath) {
  return win::TrimRightChars(win::Replaced(taggedPath, kFolderPathTag, L"\\"), L"\\");
}

// The order of the columns is a contract with DecodeFolderRow, which knows each cell only by its
// position. Only the container class follows the library version in its string type.
com::Variant BuildFolderColumns(int majorVersion) {
  // The display name is asked as Unicode whatever the version: read in the
  // ANSI code page, a name outside it would never match on the next run.
  com::VariantArray columns{
      com::Variant(PR_LONGTERM_ENTRYID_FROM_TABLE),
      com::Variant(PR_ENTRYID),
      com::Variant(PR_DISPLAY_NAME),
      com::Variant(WithTagType(PR_CONTAINER_CLASS, StringTagType(majorVersion))),
      com::Variant(PR_SUBFOLDERS),
      com::Variant(PR_CONTENT_COUNT),
      com::Variant(PR_ATTR_HIDDEN),
  };
  return com::Variant(std::move(columns));
}

// Expects a fresh `decoded`: cells that are missing or of another type mostly leave its defaults
// in place, and an entry ID already present would block the one in the second column. A row that
// is not an array changes nothing.
void DecodeFolderRow(const com::Variant& row, ST_SUBFOLDER_ROW& decoded) {
  if (row.Type() != (com::VT_ARRAY | com::VT_VARIANT)) return;
  const com::VariantArray& cells = row.ToArray();
  for (size_t i = 0; i < cells.size() && i < 7; ++i) {
    const com::Variant& cell = cells[i];
    std::wstring text = CellText(cell, decoded.entryId.empty());
    switch (i) {
      // The long-term entry ID is preferred; the plain one in the next cell is used only when this
      // one gave no text.
      case 0: decoded.entryId = text; break;
      case 1: if (decoded.entryId.empty()) decoded.entryId = text; break;
      case 2: decoded.displayName = text; break;
      case 3: if (!text.empty()) decoded.containerClass = text; break;
      case 4: if (IsTrue(cell)) decoded.hasSubfolders = 1; break;
      case 5: if (cell.Type() == com::VT_I4) decoded.contentCount = cell.ToInt(); break;
      case 6: if (IsTrue(cell)) decoded.hidden = 1; break;
    }
  }
}

void FreeRowsVariant(com::Variant& rows) {
  if (rows.Type() & com::VT_ARRAY) rows = com::Variant();
}

// True means that the name was found, but `entryId` may still be empty if neither ID column held
// one; OpenSubfolder then falls back to its scan. Errors are dropped and look like a level that is
// not there.
bool FindSubfolderId(const com::DispatchDriver& folders, CTargetFolderWriter& writer, const std::wstring& levelName,
                     std::wstring& entryId) {
  if (folders.IsEmpty()) return false;
  com::DispatchDriver table;
  FetchGet(table, folders, kFoldersMAPITable, nullptr);
  if (writer.MajorVersion() == 0) writer.GetRedemptionMajorVersion();
  // The columns have to be set before rows are read, since they fix which cells each row holds and
  // in what order.
  Put(table, kTableColumns, BuildFolderColumns(writer.MajorVersion()), nullptr);
  // Without a table the count is 0, the loop is skipped and the level counts as missing.
  int32_t rowCount = ReadInt(table, kTableRowCount, nullptr);
  Call(table, kTableGoToFirst, {}, nullptr);

  // A level of blanks was created as "Unknown"; it is looked up under that name.
  // Names compare as the store compares them when it refuses a second folder
  // of a name, so a folder it holds is always found.
  const std::wstring wanted = win::Trim(LevelNameOf(levelName));
  int32_t done = 0;
  while (done < rowCount) {
    com::Variant rows;
    // Asks for no more than what is left: 5000 rows are read as 3486 and then 1514.
    int32_t count = std::min<int32_t>(kFolderLookupBatchRows, rowCount - done);
    if (!GuardedComCall([&] { rows = table.CallMethod(kTableGetRows, {com::Variant(count)}); }, nullptr)) break;
    if (rows.Type() != (com::VT_ARRAY | com::VT_VARIANT) || rows.ToArray().empty()) break;  // the table ended early
    // Counts the rows received, not those asked for, so a short batch is followed by a request for
    // the rest. An empty batch has already ended the loop, which could otherwise run forever.
    done += int32_t(rows.ToArray().size());
    for (const com::Variant& cells : rows.ToArray()) {
      ST_SUBFOLDER_ROW row;
      DecodeFolderRow(cells, row);
      if (win::EqualsNoCase(win::Trim(row.displayName), wanted)) {
        entryId = row.entryId;
        return true;
      }
    }
    FreeRowsVariant(rows);
  }
  return false;
}

// On failure `folder` is left empty, except that an empty `folders` returns before `folder` is
// touched. The writer's items are released before the folder they may belong to is replaced.
bool OpenSubfolder(CTargetFolderWriter& writer, const std::wstring& entryId, std::wstring levelName,
                   const com::DispatchDriver& folders, com::DispatchDriver& folder) {
  levelName = LevelNameOf(levelName);
  if (folders.IsEmpty()) return false;
  writer.ReleaseItems();
  SafeRelease(folder);

  if (!entryId.empty() && writer.m_store && !writer.m_store->IsEmpty()) {
    const com::DispatchDriver& store = *writer.m_store;
    bool opened = FetchCall(folder, store, kStoreGetFolderFromID, nullptr,
                            {com::Variant(entryId), com::Variant(kFolderFromIdFlags)});
    // The second set of flags is tried when the first call failed and also when it returned
    // without an object.
    if (!opened || folder.IsEmpty())
      opened = FetchCall(folder, store, kStoreGetFolderFromID, nullptr,
                         {com::Variant(entryId), com::Variant(kFolderFromIdFlagsRetry)});
    if (opened && !folder.IsEmpty()) return true;
  }

  // Reached when there is no entry ID, no store, or both openings by ID failed. Each folder is
  // opened in turn, and only a name match stays in `folder`.
  int32_t count = ReadInt(folders, kFoldersCount, nullptr);
  for (int32_t i = 1; i <= count; ++i) {
    FetchCall(folder, folders, kFoldersItem, nullptr, {com::Variant(i)});
    if (folder.IsEmpty()) continue;
    if (win::EqualsNoCase(ReadText(folder, kFolderName, nullptr), levelName)) return true;
    SafeRelease(folder);
    writer.ReleaseItems();
  }
  writer.ReleaseItems();
  SafeRelease(folder);
  return false;
}

// `levelName` is also an output: the caller gets back the name the folder was really created
// under. An empty class is taken as "IPM.Note", which normalises to "IPF.Note".
bool CreateSubfolder(std::wstring& levelName, CTargetFolderWriter& writer, const com::DispatchDriver& folders,
                     com::DispatchDriver& folder, const std::wstring& folderClass, std::wstring& errorText) {
  const std::wstring cls = NormaliseFolderClass(folderClass.empty() ? std::wstring(L"IPM.Note") : folderClass);
  levelName = LevelNameOf(levelName);
  writer.ReleaseItems();
  if (folders.IsEmpty()) return false;
  FetchCall(folder, folders, kFoldersAdd, &errorText, {com::Variant(levelName), com::Variant(cls)});
  if (folder.IsEmpty()) return false;
  Call(folder, kFolderSave, {}, &errorText);  // a folder that failed its Save is still there
  return !folder.IsEmpty();
}

// Both tagged texts are consumed from the front, one level per round.
// "Inbox<<PELMARKTAG>>2024<<PELMARKTAG>>" has two tags and so two levels; text after the last tag
// is ignored. With no tag, or an empty first level, the writer's folder stays as it was.
// m_walkErrorText receives errors from creation only.
void WalkFolderPath(CTargetFolderWriter& writer, const std::wstring& taggedPath, const std::wstring& taggedClasses,
                    const std::wstring& tag, const com::DispatchDriver& rootFolder) {
  writer.m_walkErrorText.clear();
  com::DispatchDriver folders;
  FetchGet(folders, rootFolder, kFolderFolders, nullptr);

  std::wstring path = taggedPath;
  std::wstring classes = taggedClasses;
  // Counted on the untouched argument, because `path` gets shorter in each round.
  const int levels = CountOccurrences(taggedPath, tag);
  for (int i = 0; i < levels; ++i) {
    size_t end = path.find(tag);
    std::wstring level;
    if (end != std::wstring::npos) {
      level = path.substr(0, end);
      path = path.substr(end + tag.size());
    }
    if (level.empty()) break;  // the writer keeps the folder of the previous level

    // Classes are matched to levels by position; when the class text runs out, the remaining
    // levels use this default.
    std::wstring folderClass = L"IPM.Note";
    size_t classEnd = classes.find(tag);
    if (classEnd != std::wstring::npos) {
      folderClass = win::Replaced(classes.substr(0, classEnd), L"IPF.", L"IPM.");
      classes = classes.substr(classEnd + tag.size());
    }

    std::wstring entryId;
    bool found = FindSubfolderId(folders, writer, level, entryId);
    // Released before the level is tried, so that a failure leaves the writer with no folder
    // instead of the parent, where items would land in the wrong place.
    SafeRelease(writer.m_folder);
    // A level that was found but cannot be opened is not created; the walk ends there.
    bool ok = found ? OpenSubfolder(writer, entryId, level, folders, writer.m_folder)
                    : CreateSubfolder(level, writer, folders, writer.m_folder, folderClass, writer.m_walkErrorText);
    // The parent's collection is needed by both calls above and may be released only now. If it is
    // not replaced by the new folder's collection, the walk stops.
    SafeRelease(folders);
    if (ok && !writer.m_folder.IsEmpty()) FetchGet(folders, writer.m_folder, kFolderFolders, nullptr);
    if (folders.IsEmpty()) break;
  }
}
