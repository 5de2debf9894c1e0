#pragma once
// The scratch PST session of the main frame: the store that previews and MSG
// files are made in, for the life of the program.
#include "engine/PstSession.h"
#include "ui/FrameParts.h"

inline constexpr wchar_t kScratchPstFileName[] = L"TPelmark.Pst";

class CScratchPstLogon : public IScratchPstSession {
 public:
  CScratchPstLogon() = default;
  ~CScratchPstLogon() override = default;  // the session logs off; the file stays

  bool OpenTempPst(const std::wstring& path, std::wstring& errorText) override {
    return m_session.OpenTempPst(path, errorText);
  }
  bool ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                         std::vector<std::wstring>& attachmentNames, std::wstring& errorText) override {
    return m_session.ImportPreviewItem(emlPath, htmlPath, attachmentNames, errorText);
  }

  CPstSession& Session() { return m_session; }

 private:
  CPstSession m_session;
};
