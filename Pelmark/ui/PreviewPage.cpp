/*
 * Prepares the pages the preview browser shows and decides where it may go. A message's HTML gets
 * the content policy inserted as a meta tag, while the raw page is written from the message's
 * bytes as escaped text. The functions share no state, and the file writers report failure only
 * through their result.
 */
#include "ui/PreviewPage.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include "ui/HtmlGridReport.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace {

// Behind a document type that opens the page (which must stay first to keep
// the page in standards mode), else at the very start.
size_t PolicyPlace(std::string_view html) {
  // Only white space may precede the document type; after anything else the policy goes to
  // position 0.
  const size_t start = html.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return 0;
  constexpr std::string_view kDoctype = "<!doctype";
  if (html.size() - start < kDoctype.size()) return 0;
  for (size_t i = 0; i < kDoctype.size(); ++i) {
    const char c = html[start + i];
    // Folds ASCII capitals by hand, so the match does not depend on the locale.
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kDoctype[i]) return 0;
  }
  const size_t end = html.find('>', start);
  // For "<!DOCTYPE html><p>" the ">" is at 14, so the policy goes in at 15. A document type that
  // is never closed gives 0.
  return end == std::string_view::npos ? 0 : end + 1;
}

}  // namespace

std::string MakeSafePreviewPage(std::string_view html) {
  const size_t place = PolicyPlace(html);
  std::string page(html.substr(0, place));
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  // The policy contains single quotes only, so it fits the double-quoted attribute unescaped.
  page += kPreviewContentPolicy;
  page += "\">";
  page += html.substr(place);
  return page;
}

std::wstring PreviewFileUrl(const std::wstring& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring url = L"file://";
  // The bytes must be unsigned: a negative char would make c >> 4 index outside kHex. A blank
  // (0x20) becomes "%20", and "#" or "?" in a file name is encoded too, so neither starts a
  // fragment or query.
  for (unsigned char c : win::ToUtf8(path)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<wchar_t>(c);
    } else {
      url += L'%';
      url += static_cast<wchar_t>(kHex[c >> 4]);
      url += static_cast<wchar_t>(kHex[c & 15]);
    }
  }
  return url;
}

bool IsPreviewNavigationAllowed(const std::wstring& url, const std::wstring& pageUrl) {
  if (url == L"about:blank") return true;
  // An empty page address is a prefix of everything, so without this line "#x" would be let
  // through.
  if (pageUrl.empty()) return false;
  return url == pageUrl || (url.size() > pageUrl.size() && url.compare(0, pageUrl.size(), pageUrl) == 0 &&
                            url[pageUrl.size()] == L'#');
}

bool WriteRawPreviewFile(const std::wstring& messagePath, const std::wstring& htmlPath, size_t limit) {
  std::ifstream in(win::ToUtf8(messagePath), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff total = in.tellg();
  in.seekg(0, std::ios::beg);
  if (!in || total < 0) return false;
  // Only the beginning is read: the page's cost does not grow with the message.
  std::string bytes(static_cast<size_t>(std::min<std::streamoff>(total, static_cast<std::streamoff>(
                        std::min<size_t>(limit, static_cast<size_t>(std::numeric_limits<std::streamoff>::max()))))),
                    '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return false;
  // The file may have shrunk since it was measured, so only the bytes really read are kept. Such a
  // short read sets failbit but not badbit, and is therefore accepted above.
  bytes.resize(static_cast<size_t>(in.gcount()));
  const bool cut = total > static_cast<std::streamoff>(bytes.size());

  const std::wstring text = win::MultiByteToText(win::kCodePageAnsi, bytes);
  std::ofstream out(win::ToUtf8(htmlPath), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "<meta charset=\"utf-8\"><pre style=\"white-space: pre-wrap\">" << win::ToUtf8(EscapeHtml(text))
      << "</pre>";
  if (cut) {
    // With the default limit of 1048576, a message of 1500000 bytes reports 451424 of 1500000 as
    // not shown.
    const std::wstring line = win::FillPlaceholders(
        kRawPreviewCutLine, {{L"<<N>>", std::to_wstring(total - static_cast<std::streamoff>(bytes.size()))},
                             {L"<<T>>", std::to_wstring(total)}});
    out << "<p><b>" << win::ToUtf8(EscapeHtml(line)) << "</b></p>";
  }
  // Closing flushes the buffer, so a late write error, such as a full disk, still shows in fail();
  // the destructor would swallow it.
  out.close();
  return !out.fail();
}

bool WriteEmptyPreviewFile(const std::wstring& htmlPath) {
  std::ofstream out(win::ToUtf8(htmlPath), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << "<meta charset=\"utf-8\">";
  out.close();
  return !out.fail();
}

PreviewRect PreviewBrowserRect(int clientWidth, int clientHeight, bool headerShown) {
  PreviewRect rect;
  rect.x = 7;
  rect.y = headerShown ? 82 : 14;
  // A client area of 800 by 600 with the header gives 786 by 511 at (7, 82). Areas smaller than
  // the margins give 0, not a negative size.
  rect.width = std::max(0, clientWidth - 7 - rect.x);
  rect.height = std::max(0, clientHeight - 7 - rect.y);
  return rect;
}
