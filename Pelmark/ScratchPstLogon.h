#pragma once
// The scratch PST session of the main frame: the engine's PST session, which
// imports a message for the preview and converts messages to MSG files.
#include "engine/PstSession.h"
#include "ui/FrameParts.h"

inline constexpr wchar_t kScratchPstFileName[] = L"TPelmark.Pst";

class CScratchPstLogon : public IScratchPstSession {
 public:
  CScratchPstLogon() = default;
  ~CScratchPstLogon() override = default;  // the session logs off; the file stays

  bool OpenTempPst(const std::wstring& path, std::wstring& errorText) override;
  bool ImportPreviewItem(const std::wstring& emlPath, const std::wstring& htmlPath,
                         std::vector<std::wstring>& attachmentNames, std::wstring& errorText) override;

  // The session itself, for the MSG export of a run.
  CPstSession& PstSession() { return m_session; }
  CPstSession* ConversionSession() override { return &m_session; }

 private:
  CPstSession m_session;
};
