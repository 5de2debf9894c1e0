#pragma once
// The scratch PST session of the main frame, logged on through the mail-store
// library directly. It opens the store; converting a message for the preview
// is not done here, so a preview shows the message file itself.
#include "com/DispatchDriver.h"
#include "ui/FrameParts.h"

inline constexpr wchar_t kScratchPstFileName[] = L"TPelmark.Pst";

class CScratchPstLogon : public IScratchPstSession {
 public:
  CScratchPstLogon() = default;
  ~CScratchPstLogon() override;  // logs off; the file stays

  bool OpenTempPst(const std::wstring& path, std::wstring& errorText) override;
  bool ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                         std::vector<std::wstring>& attachmentNames, std::wstring& errorText) override;

 private:
  com::DispatchDriver m_session;
  com::DispatchDriver m_store;
};
