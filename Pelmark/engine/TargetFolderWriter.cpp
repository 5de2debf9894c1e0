#include "engine/TargetFolderWriter.h"

#include "engine/ComCall.h"

CTargetFolderWriter::~CTargetFolderWriter() { ReleaseFolder(); }

void CTargetFolderWriter::ReleaseFolder() noexcept {
  SafeRelease(m_items);
  SafeRelease(m_folder);
}
