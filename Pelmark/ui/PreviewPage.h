#pragma once
// What the preview pane puts into its browser. Mail is untrusted: every page
// is shown behind a content policy that loads nothing from the network and
// runs no script, and a message that could not be converted is shown as
// escaped text, never as HTML.
#include <string>
#include <string_view>

// Nothing from the network, no script, frame, form or plugin; the message's
// own local pictures, inline styles and data pictures still show.
inline constexpr char kPreviewContentPolicy[] =
    "default-src 'none'; img-src file: data:; style-src 'unsafe-inline' file:; font-src file: data:; "
    "form-action 'none'";

// The page as the browser gets it: the policy declared before anything of
// the message that could load or run (only a leading document type stays in
// front of it).
std::string MakeSafePreviewPage(std::string_view html);

// "file://" and the path's UTF-8 bytes, every byte other than letters,
// digits, "-._~/" written as %XX.
std::wstring PreviewFileUrl(const std::wstring& path);

// The page may go to its own address (and a place inside it) and to the
// empty page the browser starts on; anywhere else is refused.
bool IsPreviewNavigationAllowed(const std::wstring& url, const std::wstring& pageUrl);

// Writes the message file's text (read in the ANSI code page), escaped, as
// a preformatted UTF-8 page; false when either file fails.
bool WriteRawPreviewFile(const std::wstring& messagePath, const std::wstring& htmlPath);

// Where the browser sits in a page of the client size: 7 pixels from the
// left, right and bottom edges, and 82 pixels below the top while the
// header shows, else 14.
struct PreviewRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PreviewRect&) const = default;
};
PreviewRect PreviewBrowserRect(int clientWidth, int clientHeight, bool headerShown);
