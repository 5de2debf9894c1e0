#pragma once
// The writer that imports EML files into one folder of a target store. This
// holds what the target session binds and releases: the current folder, its
// items and the store that sub-folders are opened from.
#include "com/DispatchDriver.h"

class CTargetFolderWriter {
 public:
  CTargetFolderWriter() = default;
  // Releases the items and the folder; a release that throws is dropped.
  ~CTargetFolderWriter();
  CTargetFolderWriter(const CTargetFolderWriter&) = delete;
  CTargetFolderWriter& operator=(const CTargetFolderWriter&) = delete;

  // Drops the current folder and its items.
  void ReleaseFolder() noexcept;

  // The folder that imports go into; empty while no folder is bound.
  com::DispatchDriver m_folder;
  // The current folder's Items, held while the duplicate check needs them.
  com::DispatchDriver m_items;
  // A store driver of the owning session, not a copy, so that a store the
  // session replaces later is seen here; null for none.
  const com::DispatchDriver* m_store = nullptr;
};
