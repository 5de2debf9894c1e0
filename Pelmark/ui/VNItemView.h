#pragma once
// The main window's document view: the item list, and the caption that the
// frame's caption bar shows above it.
#include <wx/panel.h>

#include <functional>
#include <string>

#include "ui/VNItemList.h"

inline constexpr wchar_t kItemViewCaption[] = L"Item List";

class CVNItemView : public wxPanel {
 public:
  CVNItemView(wxWindow* parent, wxWindowID id);

  // Where the caption goes (the frame's caption bar).
  void SetCaptionHandler(std::function<void(const std::wstring&)> handler) { m_onCaption = std::move(handler); }
  // Pictures and columns, once.
  void OnInitialUpdate();

  // An empty text shows the kept caption again; any other becomes the kept one.
  void SetCaption(const std::wstring& text);
  // "<node text> (Item Count = <rows>)".
  void SetItemCountCaption(const std::wstring& nodeText);
  const std::wstring& GetCaption() const { return m_caption; }

  CVNItemList& Grid() { return *m_grid; }

 private:
  std::wstring m_caption = kItemViewCaption;
  CVNItemList* m_grid = nullptr;  // a child window
  bool m_firstUpdate = true;
  std::function<void(const std::wstring&)> m_onCaption;
};
