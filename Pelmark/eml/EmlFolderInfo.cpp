/*
 * Frees the heap records that a folder list owns.
 */
#include "eml/EmlFolderInfo.h"

void DeleteFolderInfo(ST_EML_ITEM_FOLDER_INFO* info) { delete info; }

void ClearFolderInfoList(EmlFolderInfoList& list) {
  for (ST_EML_ITEM_FOLDER_INFO* info : list) DeleteFolderInfo(info);
  list.clear();
}
