// The scratch PST's items: the preview of an EML file and its conversion to an
// MSG file both go through a new item in the scratch store's Inbox.
#include "engine/ComCall.h"
#include "engine/PreviewHtmlFile.h"
#include "engine/PstSession.h"
#include "engine/RedemptionCalls.h"
#include "win/Text.h"

using namespace redemption;

// The file name wins; only when it is empty or unreadable does the last part of the path name
// serve. For "C:\mail\note.txt" the last backslash is at index 7, so the text from index 8,
// "note.txt", is returned. Both reads may fail, and the result is then empty.
std::wstring AttachmentDisplayText(const com::DispatchDriver& attachment) {
  std::wstring name = ReadText(attachment, kAttachmentFileName, nullptr);
  if (!name.empty()) return name;
  name = ReadText(attachment, kAttachmentPathName, nullptr);
  int slash = win::ReverseFind(name, L'\\');
  if (slash > 0) name = name.substr(size_t(slash) + 1);
  return name;
}

// Opens the Items collection once and keeps it in m_inboxItems for later calls. Nothing is
// returned and errors are dropped, so a caller has to test m_inboxItems afterwards.
void CPstSession::OpenTempInboxItems() {
  if (m_session.IsEmpty() || !m_inboxItems.IsEmpty()) return;
  FetchDefaultStore(nullptr);
  if (m_store.IsEmpty()) return;
  com::DispatchDriver inbox;
  FetchCall(inbox, m_store, kStoreGetDefaultFolder, nullptr, {com::Variant(int32_t(kDefaultFolderInbox))});
  // An Inbox that did not open needs no test here: the fetch from an empty driver fails and leaves
  // m_inboxItems empty.
  FetchGet(m_inboxItems, inbox, kFolderItems, nullptr);
  SafeRelease(inbox);
}

// An empty driver is the only sign of failure. `errorText` is written only when the Add itself
// raises an error, not when the session, store or Inbox is unavailable.
com::DispatchDriver CPstSession::AddScratchItem(std::wstring& errorText) {
  com::DispatchDriver item;
  if (m_session.IsEmpty()) return item;
  OpenTempInboxItems();
  if (m_inboxItems.IsEmpty()) return item;
  FetchCall(item, m_inboxItems, kItemsAdd, &errorText, {com::Variant(L"IPM.NOTE")});
  return item;
}

bool CPstSession::ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                                    std::vector<std::wstring>& attachmentNames, std::wstring& errorText) {
  com::DispatchDriver item = AddScratchItem(errorText);
  if (item.IsEmpty()) return false;
  // The second format is tried only after the first import failed. A success does not clear the
  // first failure's text, so the result, not an empty `errorText`, tells whether the import
  // worked.
  bool imported = Call(item, kMessageImport, {com::Variant(emlPath), com::Variant(kImportRfc822Alt)}, &errorText) ||
                  Call(item, kMessageImport, {com::Variant(emlPath), com::Variant(kImportRfc822)}, &errorText);

  // The body and the attachments are read even after a failed import; the returned value still
  // reports the import alone.
  std::wstring body = ReadText(item, kMessageHTMLBody, &errorText);
  if (!body.empty()) WritePreviewHtmlFile(htmlPath, body);  // a file that cannot be written is skipped

  com::DispatchDriver attachments;
  FetchGet(attachments, item, kMessageAttachments, nullptr);
  // The count is 0 when the collection could not be fetched, which skips the loop. Positions start
  // at 1.
  int32_t count = ReadInt(attachments, kAttachmentsCount, nullptr);
  for (int32_t i = 1; i <= count; ++i) {
    com::DispatchDriver attachment;
    FetchGet(attachment, attachments, kAttachmentsItem, nullptr, {com::Variant(i)});
    if (!attachment.IsEmpty()) attachmentNames.push_back(AttachmentDisplayText(attachment));
    SafeRelease(attachment);
  }
  SafeRelease(attachments);
  SafeRelease(item);
  return imported;
}

// The result depends only on the import and on one of the two SaveAs calls. The scratch item is
// deleted whether or not they succeeded.
bool CPstSession::ConvertEmlToMsg(const std::wstring& emlPath, const std::wstring& msgPath, std::wstring& errorText) {
  com::DispatchDriver item = AddScratchItem(errorText);
  if (item.IsEmpty()) return false;
  bool saved = false;
  if (Call(item, kMessageImport, {com::Variant(emlPath), com::Variant(kImportRfc822)}, &errorText)) {
    // MAPI lets a message change between unsent and sent only before its first save, so this put
    // has to precede the Save.
    Put(item, kMessageSent, com::Variant(true), &errorText);
    Call(item, kMessageSave, {}, &errorText);
    saved = Call(item, kMessageSaveAs, {com::Variant(msgPath), com::Variant(kSaveAsMsgUnicode)}, &errorText) ||
            Call(item, kMessageSaveAs, {com::Variant(msgPath), com::Variant(kSaveAsMsg)}, &errorText);
  }
  // The scratch Inbox stays empty.
  Call(item, kMessageDelete, {com::Variant(int32_t(0))}, &errorText);
  SafeRelease(item);
  return saved;
}
