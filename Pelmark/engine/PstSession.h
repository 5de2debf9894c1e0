#pragma once
// A mail-store session logged on to one PST file: the scratch PST that serves
// previews and MSG conversions for the life of the program, or the PST target
// of an export run. Its writer imports into the PST folder that the folder
// walk bound.
//
// Sharing: a session is used by one thread at a time (the scratch PST by the UI
// thread, or by the export thread while the modal wizard keeps the frame
// disabled; the PST target by the session thread).
#include <string>
#include <vector>

#include "com/DispatchDriver.h"
#include "engine/TargetFolderWriter.h"
#include "msg/Messages.h"

// The display name of the scratch store.
inline constexpr wchar_t kTempPstDisplayName[] = L"Temp PST";
// The PST format passed to every logon: Unicode.
inline constexpr int32_t kPstFormatUnicode = 2;

class CPstSession {
 public:
  CPstSession();
  ~CPstSession();  // Close
  CPstSession(const CPstSession&) = delete;
  CPstSession& operator=(const CPstSession&) = delete;

  // Opens the scratch PST at path (an existing file is deleted first). An open
  // session answers true at once, whatever the path.
  bool OpenTempPst(const std::wstring& path, std::wstring& errorText);
  // Opens a new or existing PST file as an export target and resolves its root
  // folder; answers whether the root is held. An existing file keeps its own
  // display name and is opened with `password`.
  bool OpenPstTarget(msg::HWND parentWindow, const std::wstring& path, const std::wstring& displayName,
                     std::wstring& errorText, const std::wstring& password);
  // Fills the store, the display name and the root folder when they are missing.
  void ResolvePstRoot(std::wstring& errorText);
  void ApplySessionOptions(int32_t parentWindow);
  // Releases everything and logs off; never throws.
  void Close() noexcept;

  // Opens or creates the tagged folder path below the PST's root and binds it
  // to the writer. A path equal to the display name and one tag binds the root.
  bool OpenPstFolder(const std::wstring& taggedPath, const std::wstring& taggedClasses, std::wstring& errorText);
  // Forwards to the writer.
  bool ImportEmlFile(const std::wstring& path, const std::wstring& identity, std::wstring& errorText);

  // The scratch store's Inbox items, fetched on first need.
  void OpenTempInboxItems();
  // Imports the EML file into a new scratch item (never saved), writes its HTML
  // body as the preview file (see PreviewHtmlFile.h; no file for an empty
  // body) and appends its attachment names. True when the file was imported.
  bool ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                         std::vector<std::wstring>& attachmentNames, std::wstring& errorText);
  // Imports the EML file into a new scratch item, saves it as an MSG file at
  // msgPath (Unicode, else 8-bit) and deletes the item again. True when saved.
  bool ConvertEmlToMsg(const std::wstring& emlPath, const std::wstring& msgPath, std::wstring& errorText);

  CTargetFolderWriter& Writer() { return m_writer; }
  const std::wstring& DisplayName() const { return m_displayName; }
  com::DispatchDriver& SessionDriver() { return m_session; }
  com::DispatchDriver& StoreDriver() { return m_store; }
  com::DispatchDriver& RootFolder() { return m_rootFolder; }
  com::DispatchDriver& InboxItems() { return m_inboxItems; }

 private:
  // The session's default store, when no store is held yet.
  void FetchDefaultStore(std::wstring* errorText);
  // A new scratch item in the Inbox; empty (with the error in errorText) when none.
  com::DispatchDriver AddScratchItem(std::wstring& errorText);

  CTargetFolderWriter m_writer;
  com::DispatchDriver m_session;
  com::DispatchDriver m_store;
  com::DispatchDriver m_rootFolder;
  com::DispatchDriver m_inboxItems;
  std::wstring m_displayName;
};

// The name an attachment is listed under: its file name, else the last level
// of its path name; may be empty.
std::wstring AttachmentDisplayText(const com::DispatchDriver& attachment);
