/*
 * Checks the parts of the message preview that need no window: the browser's place, the addresses
 * it may open, the content policy put into each page, and the page made from a raw message. The
 * first three work on plain values, while the raw page is written to a test folder and read back
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ui/PreviewPage.h"
#include "win/tests/TestFolder.h"
#include "win/Text.h"

namespace {

TEST(PreviewPage, BrowserSitsBelowTheHeaderOrNearTheTop) {
  const struct {
    int width, height;
    bool header;
    // Left, top, width and height. The sides and the bottom keep 7 pixels, and the top is 82 with
    // a header or 14 without. For 800 by 400 with a header that gives 800 - 14 = 786 and 400 - 82
    // - 7 = 311; for 10 by 50 both results are negative and become 0.
    PreviewRect expected;
  } cases[] = {
      {800, 400, true, {7, 82, 786, 311}},
      {800, 400, false, {7, 14, 786, 379}},
      {500, 223, true, {7, 82, 486, 134}},
      {10, 50, true, {7, 82, 0, 0}},  // smaller than the margins: nothing negative
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewBrowserRect(c.width, c.height, c.header), c.expected) << c.width << "x" << c.height << c.header;
  }
}

TEST(PreviewPage, NavigationStaysOnThePreviewFile) {
  const std::wstring page = PreviewFileUrl(L"/tmp/u/PelmPreview/A B\u00E9.eml.html");
  // The space becomes %20 and the accented letter its two UTF-8 bytes, while the slashes stay.
  EXPECT_EQ(page, L"file:///tmp/u/PelmPreview/A%20B%C3%A9.eml.html");
  const struct {
    std::wstring url;
    bool allowed;
  } cases[] = {
      {page, true},
      {page + L"#part2", true},
      {L"about:blank", true},
      {page + L"x", false},
      {L"http://127.0.0.1/", false},
      {L"https://example.com/" + page, false},
      {L"file:///etc/passwd", false},
      {L"mailto:a@example.com", false},
      {L"javascript:alert(1)", false},
  };
  // A fragment of the page itself is allowed, but the page address with an x behind it is not, so
  // a test for a common beginning would not be enough. Nor does it help when the address merely
  // contains the page.
  for (const auto& c : cases) EXPECT_EQ(IsPreviewNavigationAllowed(c.url, page), c.allowed) << win::ToUtf8(c.url);
  // With no page shown, even a file address is refused.
  EXPECT_FALSE(IsPreviewNavigationAllowed(L"file:///x", L""));
}

TEST(PreviewPage, PolicyComesBeforeTheMessage) {
  const std::string policy = std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                             kPreviewContentPolicy + "\">";
  const struct {
    std::string html, expected;
  } cases[] = {
      {"<meta charset=\"utf-8\"><html>x</html>", policy + "<meta charset=\"utf-8\"><html>x</html>"},
      {"\r\n <!DOCTYPE html><meta charset=\"utf-8\">x", "\r\n <!DOCTYPE html>" + policy + "<meta charset=\"utf-8\">x"},
      {"<!doctype html", policy + "<!doctype html"},  // never closed: nothing stays in front
      {"<p>x</p><!DOCTYPE html>", policy + "<p>x</p><!DOCTYPE html>"},
      {"", policy},
  };
  // The policy governs only what follows it, so it goes ahead of the message. A complete doctype
  // at the start stays in front, because a browser would otherwise lay the page out in quirks
  // mode.
  for (const auto& c : cases) EXPECT_EQ(MakeSafePreviewPage(c.html), c.expected) << c.html;
  EXPECT_EQ(std::string(kPreviewContentPolicy).rfind("default-src 'none';", 0), 0u);
}

TEST(PreviewPage, RawMessageBecomesEscapedText) {
  win::testing::TestFolder folder;
  const std::wstring eml = folder.Path() + L"/m.eml";
  const std::wstring html = eml + L".html";
  // The temporary stream is closed at the end of the statement, so the file is complete before it
  // is read. The lone byte E9 is not valid UTF-8 and has to come out as the two bytes C3 A9.
  std::ofstream(win::ToUtf8(eml), std::ios::binary)
      << "Subject: \"a\" & <b>\r\n\r\n<script>alert(1)</script>\xE9";
  ASSERT_TRUE(WriteRawPreviewFile(eml, html));
  std::ifstream in(win::ToUtf8(html), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written,
            "<meta charset=\"utf-8\"><pre style=\"white-space: pre-wrap\">Subject: &quot;a&quot; &amp; &lt;b&gt;\r\n\r\n"
            "&lt;script&gt;alert(1)&lt;/script&gt;\xC3\xA9</pre>");
  EXPECT_FALSE(WriteRawPreviewFile(folder.Path() + L"/missing.eml", html));
}

TEST(PreviewPage, RawPageShowsOnlyTheBeginningOfALongMessage) {
  win::testing::TestFolder folder;
  const std::wstring eml = folder.Path() + L"/m.eml";
  const std::wstring html = eml + L".html";
  std::ofstream(win::ToUtf8(eml), std::ios::binary) << "0123456789&";  // 11 bytes
  const std::string head = "<meta charset=\"utf-8\"><pre style=\"white-space: pre-wrap\">";
  // The limit counts bytes of the message, not of the page: at 11 the ampersand still fits,
  // although it is written as five characters.
  const struct {
    size_t limit;
    std::string expected;
  } cases[] = {
      {11, head + "0123456789&amp;</pre>"},  // exactly the limit: all of it, no line
      {100, head + "0123456789&amp;</pre>"},
      {10, head + "0123456789</pre><p><b>The rest of the message (1 of 11 bytes) is not shown.</b></p>"},
      {0, head + "</pre><p><b>The rest of the message (11 of 11 bytes) is not shown.</b></p>"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteRawPreviewFile(eml, html, c.limit)) << c.limit;
    std::ifstream in(win::ToUtf8(html), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.expected)
        << c.limit;
  }
  EXPECT_EQ(kRawPreviewLimit, 1024u * 1024u);
}

}  // namespace
