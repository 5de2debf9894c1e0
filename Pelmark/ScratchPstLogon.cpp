/*
 * Hands both scratch-store calls unchanged to the one engine session the object owns, so opening
 * and importing share that session's state.
 */
#include "ScratchPstLogon.h"

bool CScratchPstLogon::OpenTempPst(const std::wstring& path, std::wstring& errorText) {
  return m_session.OpenTempPst(path, errorText);
}

bool CScratchPstLogon::ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                                         std::vector<std::wstring>& attachmentNames, std::wstring& errorText) {
  return m_session.ImportPreviewItem(emlPath, htmlPath, attachmentNames, errorText);
}
