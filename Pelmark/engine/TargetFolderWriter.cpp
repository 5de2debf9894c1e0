#include "engine/TargetFolderWriter.h"

#include "engine/ComCall.h"

CTargetFolderWriter::~CTargetFolderWriter() {
  SafeRelease(m_items);
  SafeRelease(m_folder);
}

void CTargetFolderWriter::ReleaseFolder() noexcept {
  SafeRelease(m_items);
  SafeRelease(m_folder);
  m_duplicateStore.SetTargetFolder(com::DispatchDriver());  // an empty driver only releases
  m_duplicateStore.DropTables();
}
