#pragma once
// One EML folder chosen by the user: where it is on disk and where its
// messages go below the export root.
#include <string>
#include <vector>

struct ST_EML_ITEM_FOLDER_INFO {
  std::wstring folderPath;  // full path on disk, no trailing "/"
  std::wstring hierarchy;   // destination folders below the export root, joined by "\"
  void* treeNode = nullptr; // the folder tree's node; null outside the tree
};

// Records live on the heap and belong to the list that holds them.
using EmlFolderInfoList = std::vector<ST_EML_ITEM_FOLDER_INFO*>;

// Deletes every record of the list and empties it; the list itself stays.
void ClearFolderInfoList(EmlFolderInfoList& list);
// Frees one record (null is allowed).
void DeleteFolderInfo(ST_EML_ITEM_FOLDER_INFO* info);
