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

// The most of a message that the raw page shows: a message of hundreds of
// megabytes would otherwise be read, converted and drawn whole.
inline constexpr size_t kRawPreviewLimit = 1024 * 1024;
// The line below a raw page that shows only the beginning of its message.
inline constexpr wchar_t kRawPreviewCutLine[] =
    L"The rest of the message (<<N>> of <<T>> bytes) is not shown.";

// Writes the beginning of the message file, at most `limit` bytes read in the
// ANSI code page, escaped, as a preformatted UTF-8 page, with the cut line
// below it when the file is longer; false when either file fails.
bool WriteRawPreviewFile(const std::wstring& messagePath, const std::wstring& htmlPath,
                         size_t limit = kRawPreviewLimit);

// Writes the page of a message without a body: nothing to show below the
// header. False when the file cannot be written.
bool WriteEmptyPreviewFile(const std::wstring& htmlPath);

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
