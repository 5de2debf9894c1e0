#pragma once
// The mail-store session of one mailbox target (an Exchange or hosted
// mailbox, an Office 365 mailbox, or the stores of an Outlook profile): its
// logons, the store of the target kind, the export root below which target
// folders are opened, and the export writer.
#include <cstdint>
#include <string>
#include <vector>

#include "com/DispatchDriver.h"
#include "engine/TargetFolderWriter.h"
#include "msg/Messages.h"

// Which store of the logon receives the export: 1 and 4 the mailbox, 2 and 5
// the public folders, 3 and 6 the archive mailbox.
using TARGET_STORE_KIND = int32_t;

// Whether a store's display name looks like an archive mailbox's.
bool IsArchiveStoreName(const std::wstring& name);

// Sharing: a session belongs to the thread that logs it on (the session
// thread of a run, the UI thread for the profile list). Item threads reach
// only the export writer, and only while the session thread leaves the
// session alone: the writer's folder is bound before they start and stays
// until they have all ended (the run waits for them before it moves the
// writer and before Reset). The mail-store library is free-threaded, so they
// may all call through the one folder at once; nothing here needs a lock.
class CTargetSession {
 public:
  CTargetSession();
  ~CTargetSession();
  CTargetSession(const CTargetSession&) = delete;
  CTargetSession& operator=(const CTargetSession&) = delete;

  // Releases every object held and clears the store name; keeps the target
  // store kind and the logon address. Does not log off.
  void Reset() noexcept;
  // After a logon: the session options, the parent window, and the default
  // store's name when none is known yet. Failures are dropped.
  void ApplySessionOptions(msg::HWND parentWindow);
  // Points the export writer at the store of the target kind.
  void SelectWriterRoot();

  // Opens or creates the tagged folder path below the export root and binds
  // it to the export writer; a path equal to the store name and one tag binds
  // the export root itself. False with an error text when no folder is bound.
  bool OpenTargetFolder(const std::wstring& taggedPath, const std::wstring& taggedClasses, std::wstring& errorText);
  // Forward to the export writer.
  bool IsDuplicateItem(const std::wstring& messageId, const std::wstring& identity, const std::wstring& tableName);
  bool ImportEmlFile(const std::wstring& path, const std::wstring& identity, std::wstring& errorText);

  // Finding the store of the target kind and the export root. Each does
  // nothing and answers false without a session or once the root is set; an
  // automation error replaces `errorText`.
  bool ResolveKindStore(std::wstring& errorText);
  bool ResolveMailboxStore(std::wstring& errorText);
  bool ScanStores(std::wstring& errorText);
  bool OpenPublicFolderStore(std::wstring& errorText);
  bool OpenArchiveMailbox(std::wstring& errorText);
  void ReadDefaultStoreName();
  void ResolveRootFolder(std::wstring& errorText);

  // The lookups of the mailbox-selection dialog; they report no errors.
  bool ListMailboxStores(std::vector<std::wstring>& names);
  void FindMailbox(const std::wstring& mailboxName);
  // True when the public folders could be listed, none at all included.
  bool ListPublicFolders(std::vector<std::wstring>& names);
  void SelectPublicFolder(const std::wstring& folderName);

  // Logons: each starts from an empty session and answers whether an export
  // root was found. Missing inputs answer false with `errorText` untouched.
  // Passwords go to the library only; they are neither kept nor compared here.
  bool LogonExchange(msg::HWND parentWindow, const std::wstring& server, const std::wstring& mailbox,
                     std::wstring& errorText);
  bool LogonOffice365(msg::HWND parentWindow, const std::wstring& server, const std::wstring& address,
                      const std::wstring& password, std::wstring& errorText);
  bool LogonOffice365Alt(msg::HWND parentWindow, const std::wstring& userName, const std::wstring& password,
                         std::wstring& errorText);
  bool LogonProfile(msg::HWND parentWindow, const std::wstring& profileName, std::wstring& errorText);
  // The names of the machine's profiles (appended) and the default one; false
  // only when no session object could be created. A list that could not be
  // read leaves its reason in errorText. Leaves the session empty.
  bool ListProfiles(std::wstring& defaultProfile, std::wstring& errorText, std::vector<std::wstring>& profiles);

  TARGET_STORE_KIND GetTargetStoreKind() const { return m_targetStoreKind; }
  void SetTargetStoreKind(TARGET_STORE_KIND kind) { m_targetStoreKind = kind; }
  const std::wstring& GetLogonAddress() const { return m_logonAddress; }
  const std::wstring& GetStoreName() const { return m_storeName; }
  CTargetFolderWriter& GetExportWriter() { return m_exportWriter; }

  com::DispatchDriver& SessionDriver() { return m_session; }
  com::DispatchDriver& StoresDriver() { return m_stores; }
  com::DispatchDriver& StoreDriver() { return m_store; }
  com::DispatchDriver& PublicFolderStore() { return m_publicFolderStore; }
  com::DispatchDriver& ArchiveStore() { return m_archiveStore; }
  com::DispatchDriver& ExportRoot() { return m_exportRoot; }

 private:
  bool CanResolve() const { return !m_session.IsEmpty() && m_exportRoot.IsEmpty(); }
  // Everything Reset releases but the session itself.
  void ReleaseStores() noexcept;
  void FetchStores(std::wstring* errorText);
  // The hosted logon's options, the logon itself, the logon address and, when
  // the logon went through, the store of the kind and the export root.
  void LogonHostedAndResolve(msg::HWND parentWindow, const std::wstring& address, const std::wstring& password,
                             std::wstring& errorText);
  // After a hosted logon fell back to a profile: fails the logon (and empties
  // the session) unless the export root's store belongs to `typedAddress`.
  bool CheckFallbackMailbox(const std::wstring& typedAddress, std::wstring& errorText);
  // After a hosted logon fell back to a profile: the store of the target kind
  // among the profile's stores, its root, and the check of its mailbox.
  void ResolveFallback(const std::wstring& typedAddress, std::wstring& errorText);

  CTargetFolderWriter m_exportWriter;
  std::wstring m_logonAddress;
  com::DispatchDriver m_session;
  com::DispatchDriver m_stores;
  TARGET_STORE_KIND m_targetStoreKind = 1;
  com::DispatchDriver m_store;
  com::DispatchDriver m_publicFolderStore;
  com::DispatchDriver m_archiveStore;
  com::DispatchDriver m_exportRoot;
  std::wstring m_storeName;
};
