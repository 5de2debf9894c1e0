/*
 * Drives the preview pane in a real window with a real browser and checks what a user would see:
 * header fields, attachments, layout, notices and raw messages. The fixture owns the frame, and
 * ShowAndWait runs the event loop until a page has loaded. A listener on the local machine counts
 * connections, which shows whether a page reached out to the network. The last test needs no
 * window and starts this program a second time to compare the preview folders of two processes.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/defs.h>
#include <wx/dirctrl.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "WxTestApp.h"
#include "ui/DlgDefultPriview.h"
#include "ui/DlgItemPriview.h"
#include "ui/PreviewFiles.h"
#include "ui/PreviewPage.h"
#include "ui/VNPreviewView.h"
#include "win/tests/TestFolder.h"
#include "win/Text.h"

namespace {

using kit::testing::RunLoopUntil;

// Counts the connections that reach a listener on 127.0.0.1.
class ConnectionCounter {
 public:
  // The port in the zeroed address is 0, so the system picks a free one, and getsockname then
  // tells which. Test runs at the same time therefore do not compete for a port.
  ConnectionCounter() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::listen(m_socket, 16) != 0) {
      // The thread has not been started at this point, which is why the destructor asks whether it
      // can be joined.
      ADD_FAILURE() << "no listener";
      return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const int client = ::accept(m_socket, nullptr, nullptr);
        // The shutdown in the destructor makes accept fail, and that is the way out of this
        // endless loop.
        if (client < 0) return;
        ++m_count;
        ::close(client);
      }
    });
  }
  // The order matters: the shutdown wakes the thread out of accept, the join waits for it to
  // leave, and only then is the socket closed. Closed earlier, its number could be reused while
  // the thread still holds it.
  ~ConnectionCounter() {
    ::shutdown(m_socket, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_socket);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path; }
  int Count() const { return m_count; }
  void Reset() { m_count = 0; }

 private:
  int m_socket = -1;
  int m_port = 0;
  // Raised by the listener thread while the test thread reads and resets it.
  std::atomic<int> m_count{0};
  std::thread m_thread;
};

// Each test gets a new frame with the preview view in it. The view is a child window, so it goes
// away with the frame and is not deleted here.
class PreviewWindow : public ::testing::Test {
 protected:
  PreviewWindow() : frame_(new wxFrame(nullptr, wxID_ANY, "preview", wxPoint(0, 0), wxSize(900, 600))) {
    view_ = new CVNPreviewView(frame_, 2);
    frame_->Show();
    kit::testing::Settle();
  }
  // Destroy on a frame only marks it for deletion. Settling runs the event loop, so that the
  // windows are gone before the next test starts.
  ~PreviewWindow() override {
    frame_->Destroy();
    kit::testing::Settle();
  }

  CDlgItemPriview& Page() { return view_->ItemPage(); }
  // Null where no web view can be made, so the tests that need one assert this first.
  wxWebView* Browser() { return Page().Browser().GetWindow(); }

  // The stream is a temporary and closes with its statement, so the bytes are on disk when the
  // path is returned.
  std::wstring WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.NativePath() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return win::FromUtf8(path);
  }

  // Shows the file and waits until the browser has loaded it, then lets
  // anything the page might still do happen.
  bool ShowAndWait(wxWebView* browser, const std::function<void()>& show) {
    bool loaded = false;
    auto onLoaded = [&](wxWebViewEvent& event) {
      // The blank page also reports that it has loaded and must not end the wait.
      if (event.GetURL() != "about:blank") loaded = true;
      // Passes the event on to any other handler, so that watching the load does not change how
      // the view behaves.
      event.Skip();
    };
    // Bound before show runs, so that a quick load is not missed.
    browser->Bind(wxEVT_WEBVIEW_LOADED, onLoaded);
    show();
    const bool ok = RunLoopUntil([&] { return loaded; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    RunLoopUntil([&] { return std::chrono::steady_clock::now() >= until; });
    // The handler refers to local variables and must not outlive this call. It has a name because
    // Unbind finds a function object only when given the same one as Bind.
    browser->Unbind(wxEVT_WEBVIEW_LOADED, onLoaded);
    return ok;
  }

  // GetLabelText removes the marks for keyboard shortcuts, so an ampersand doubled for the control
  // comes back as the single one a user sees.
  wxString Label(int id) { return static_cast<wxStaticText*>(Page().FindWindow(id))->GetLabelText(); }
  bool Shown(int id) { return Page().FindWindow(id)->IsShown(); }
  PreviewRect BrowserRect() {
    const wxRect r = Browser()->GetRect();
    return {r.x, r.y, r.width, r.height};
  }

  win::testing::TestFolder folder_;
  wxFrame* frame_;
  CVNPreviewView* view_;
};

TEST_F(PreviewWindow, HeaderFieldsAttachmentsAndBrowserPlace) {
  ASSERT_NE(Browser(), nullptr) << "no web view here";
  EXPECT_TRUE(Page().Browser().AreScriptsOff());
  EXPECT_TRUE(view_->IsDefaultPageShown());
  EXPECT_TRUE(view_->DefaultPage().IsShown());
  EXPECT_EQ(static_cast<wxStaticText*>(view_->DefaultPage().FindWindow(IDC_DEFAULT_PREVIEW_TITLE))->GetLabel(),
            L"Tovana Mailvane");
  EXPECT_TRUE(Page().IsHeaderHidden());

  // The literal is split before the e because a hexadecimal escape takes in every hex digit that
  // follows, and e is one.
  const std::wstring html = WriteFile("a.html", "<meta charset=\"utf-8\"><p>Gr\xC3\xBC\xC3\x9F" "e</p>");
  view_->SetPreviewHeader(L"Gr\u00FC\u00DFe & \u65E5\u672C", L"J\u00F6rg <j@example.com>", L"a@example.com; b@example.com",
                          L"Mon, 1 Jan 2024 10:00", {L"report.pdf", L"photo.JPG", L"noextension"});
  ASSERT_TRUE(ShowAndWait(Browser(), [&] { view_->ShowPreviewFile(html); }));
  EXPECT_FALSE(view_->IsDefaultPageShown());
  EXPECT_TRUE(Page().IsShown());
  EXPECT_FALSE(view_->DefaultPage().IsShown());
  EXPECT_EQ(Label(IDC_PREVIEW_SUBJECT), L"Gr\u00FC\u00DFe & \u65E5\u672C");
  EXPECT_EQ(Label(IDC_PREVIEW_SENDER), L"J\u00F6rg <j@example.com>");
  EXPECT_EQ(Label(IDC_PREVIEW_RECIPIENTS), L"a@example.com; b@example.com");
  EXPECT_EQ(Label(IDC_PREVIEW_DATE), L"Mon, 1 Jan 2024 10:00");
  for (int id : {IDC_PREVIEW_DATE_CAPTION, IDC_PREVIEW_SENT_CAPTION, IDC_PREVIEW_TO_CAPTION,
                 IDC_PREVIEW_ATTACHMENT_CAPTION}) {
    EXPECT_EQ(Page().FindWindow(id)->GetForegroundColour(), wxColour(0, 0, 255)) << id;
  }
  // Only the captions are blue; the values beside them keep another colour.
  EXPECT_NE(Page().FindWindow(IDC_PREVIEW_SENDER)->GetForegroundColour(), wxColour(0, 0, 255));

  wxListCtrl& list = Page().AttachmentList();
  EXPECT_TRUE(list.IsShown());
  EXPECT_TRUE(Shown(IDC_PREVIEW_ATTACHMENT_CAPTION));
  ASSERT_EQ(list.GetItemCount(), 3);
  const std::vector<std::pair<std::wstring, wxString>> expected = {
      {L"report.pdf", "pdf"}, {L"photo.JPG", "JPG"}, {L"noextension", ""}};
  for (int i = 0; i < 3; ++i) {
    wxListItem item;
    item.SetId(i);
    // GetItem fills in only the parts named in the mask, so both text and image have to be
    // requested.
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
    ASSERT_TRUE(list.GetItem(item));
    EXPECT_EQ(item.GetText(), expected[i].first);
    // The icon follows the extension in the case it is written, and a name without one gets the
    // general file icon.
    EXPECT_EQ(item.GetImage(), expected[i].second.empty() ? int(wxFileIconsTable::file)
                                                          : wxTheFileIconsTable->GetIconID(expected[i].second));
  }

  const wxSize client = Page().GetClientSize();
  // The window must agree with the function that PreviewPageTests checks with fixed numbers, so
  // the margins are not repeated here.
  EXPECT_EQ(BrowserRect(), PreviewBrowserRect(client.x, client.y, true));
  frame_->SetSize(700, 480);
  kit::testing::Settle();
  const wxSize smaller = Page().GetClientSize();
  // Makes sure the frame really changed size, since otherwise the next check would only repeat the
  // one before.
  EXPECT_NE(smaller, client);
  EXPECT_EQ(BrowserRect(), PreviewBrowserRect(smaller.x, smaller.y, true));

  // Without attachments neither the list nor its caption shows.
  view_->SetPreviewHeader(L"Plain", L"a", L"b", L"d", {});
  view_->ShowPreviewFile(html);
  EXPECT_FALSE(list.IsShown());
  EXPECT_FALSE(Shown(IDC_PREVIEW_ATTACHMENT_CAPTION));
  EXPECT_EQ(list.GetItemCount(), 0);
  // The header itself stays when there are no attachments; only the list and its caption go.
  EXPECT_TRUE(Shown(IDC_PREVIEW_SUBJECT));

  // An empty path leads back to the default page.
  view_->ShowPreviewFile(L"");
  EXPECT_TRUE(view_->IsDefaultPageShown());
  EXPECT_FALSE(Page().IsShown());
}

TEST_F(PreviewWindow, NoticeShowsTheDefaultPageWithItsReasonUntilTheNextPage) {
  CDlgDefultPriview& page = view_->DefaultPage();
  auto* reason = static_cast<wxStaticText*>(page.FindWindow(IDC_DEFAULT_PREVIEW_REASON));
  ASSERT_NE(reason, nullptr);
  EXPECT_FALSE(reason->IsShown());
  // The ampersand in the path must show as a character and not turn into a shortcut mark for the
  // D.
  view_->ShowPreviewNotice(L"The message cannot be previewed. The folder \"/tmp/R&D\" is a symbolic link.");
  EXPECT_TRUE(view_->IsDefaultPageShown());
  EXPECT_TRUE(reason->IsShown());
  EXPECT_EQ(reason->GetLabelText().ToStdWstring(),
            L"The message cannot be previewed. The folder \"/tmp/R&D\" is a symbolic link.");
  view_->ShowPreviewFile(L"");  // the plain default page has no reason
  EXPECT_FALSE(reason->IsShown());
  EXPECT_EQ(page.GetReason(), L"");
}

TEST_F(PreviewWindow, HeaderStaysHiddenUntilFieldsAreSet) {
  ASSERT_NE(Browser(), nullptr);
  // No header fields were set before this call, so the browser gets the larger area that starts
  // near the top.
  view_->ShowPreviewFile(WriteFile("b.html", "<p>x</p>"));
  EXPECT_TRUE(Page().IsHeaderHidden());
  EXPECT_FALSE(Shown(IDC_PREVIEW_SUBJECT));
  const wxSize client = Page().GetClientSize();
  EXPECT_EQ(BrowserRect(), PreviewBrowserRect(client.x, client.y, false));
}

TEST_F(PreviewWindow, ScriptsDoNotRunAndNothingRemoteIsFetched) {
  ASSERT_NE(Browser(), nullptr);
  ConnectionCounter server;
  // Each way of reaching out, from the refresh to the frame, has its own address on the listener,
  // and the script shows that it ran by changing the title from orig to ran.
  const std::string hostile =
      "<!DOCTYPE html><meta charset=\"utf-8\"><html><head><title>orig</title>"
      "<meta http-equiv=\"refresh\" content=\"0; url=" + server.Url("refresh") + "\">"
      "<link rel=\"stylesheet\" href=\"" + server.Url("style.css") + "\">"
      "<script src=\"" + server.Url("script.js") + "\"></script></head>"
      "<body style=\"background: url('" + server.Url("bg.png") + "')\"><p>Hello</p>"
      "<img src=\"" + server.Url("pixel.png") + "\"><iframe src=\"" + server.Url("frame") + "\"></iframe>"
      "<script>document.title = 'ran';</script></body></html>";
  const std::wstring path = WriteFile("hostile.html", hostile);

  {
    // The same page in a browser left as it comes: the script runs and the
    // listener is reached, so the checks below can see both.
    wxWebView* plain = wxWebView::New(frame_, wxID_ANY);
    bool scriptRan = false;
    // The flag only ever goes up, so title changes after the script has run cannot clear it.
    plain->Bind(wxEVT_WEBVIEW_TITLE_CHANGED, [&](wxWebViewEvent& event) { scriptRan |= event.GetString() == "ran"; });
    ASSERT_TRUE(ShowAndWait(plain, [&] { plain->SetPage(wxString::FromUTF8(hostile), PreviewFileUrl(path)); }));
    EXPECT_TRUE(RunLoopUntil([&] { return server.Count() > 0 && scriptRan; }, std::chrono::seconds(5)));
    plain->Destroy();
    kit::testing::Settle();
  }
  // Reset only after the plain browser is destroyed and the loop has settled, so that its
  // connections are not counted against the preview.
  server.Reset();

  view_->SetPreviewHeader(L"s", L"f", L"t", L"d", {});
  ASSERT_TRUE(ShowAndWait(Browser(), [&] { view_->ShowPreviewFile(path); }));
  // The original title proves that the page was really loaded. Without this, a count of zero could
  // also come from a page that never appeared.
  EXPECT_TRUE(RunLoopUntil([&] { return Browser()->GetCurrentTitle() == "orig"; }, std::chrono::seconds(5)));
  EXPECT_EQ(Browser()->GetCurrentTitle(), "orig");
  EXPECT_EQ(Browser()->GetCurrentURL(), PreviewFileUrl(path));  // the refresh went nowhere
  EXPECT_EQ(server.Count(), 0);
}

TEST_F(PreviewWindow, RawMessageShowsAsTextNotAsMarkup) {
  ASSERT_NE(Browser(), nullptr);
  const std::wstring eml = WriteFile("raw.eml",
                                     "Subject: broken\r\nContent-Type: text/html\r\n\r\n"
                                     "<html><head><title>Rendered</title></head><body><b>bold</b></body></html>");
  const std::wstring html = eml + L".html";
  ASSERT_TRUE(WriteRawPreviewFile(eml, html));
  ASSERT_TRUE(ShowAndWait(Browser(), [&] { view_->ShowPreviewFile(html); }));
  // Had the message been rendered as HTML, its title element would have become the title of the
  // page.
  EXPECT_NE(Browser()->GetCurrentTitle(), "Rendered");
  // The text itself reaches the page, markup and all.
  EXPECT_NE(Browser()->GetPageSource().Find("&lt;title&gt;Rendered&lt;/title&gt;"), wxNOT_FOUND);

  // A file that is gone leaves an empty page, not the last message.
  ASSERT_TRUE(ShowAndWait(Browser(), [&] { view_->ShowPreviewFile(eml + L".missing"); }));
  // The address is a new one that does not exist, yet a load is still reported, and nothing of the
  // previous message may remain in it.
  EXPECT_EQ(Browser()->GetPageSource().Find("Rendered"), wxNOT_FOUND);
}

// Two test programs that preview at once each keep their own page: the
// second process (this test again, as the peer) makes its preview folder while
// the first one's page is written.
TEST(PreviewFilesOfTwoProcesses, EachKeepsItsOwn) {
  constexpr char kPeer[] = "PELMARK_PREVIEW_PEER";
  std::wstring error;
  const std::wstring folder = PreparePreviewFile(error);
  ASSERT_FALSE(folder.empty()) << win::ToUtf8(error);
  // Both processes run this same test, and the variable tells them apart. The peer reports its
  // folder and returns here; without that it would start a further peer, and so on.
  if (std::getenv(kPeer) != nullptr) {
    std::printf("peer preview folder: %s\n", win::ToUtf8(folder).c_str());
    return;
  }
  // Written before the peer starts, so that a peer clearing or reusing this folder would be
  // noticed at the end.
  const std::string page = win::ToUtf8(folder) + "/mine.html";
  std::ofstream(page) << "<p>mine</p>";

  // The link names the program now running, so the peer is the same binary wherever it was built.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  ::setenv(kPeer, "1", 1);
  // The filter limits the peer to this one test. The child copies the environment when it starts,
  // so the variable can be removed right afterwards. Error output is merged in to explain a peer
  // that fails.
  FILE* peer = ::popen(("'" + self + "' --gtest_filter=" + test->test_suite_name() + "." + test->name() + " 2>&1").c_str(), "r");
  ::unsetenv(kPeer);
  ASSERT_NE(peer, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, peer) != nullptr) output += buffer;
  // The output was read to its end first, so the peer is not held up by a full pipe. A failed test
  // in the peer gives a status other than 0.
  ASSERT_EQ(::pclose(peer), 0) << output;

  const std::string marker = "peer preview folder: ";
  const size_t at = output.find(marker);
  ASSERT_NE(at, std::string::npos) << output;
  // Takes the rest of the line behind the marker. With the marker at 10, its 21 characters and a
  // line end at 50, that is 50 - 10 - 21 = 19 characters from position 31.
  const std::string peerFolder = output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
  EXPECT_NE(peerFolder, win::ToUtf8(folder));
  std::ifstream in(page);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Different names alone would not be enough: the page must also have survived the peer's whole
  // run unchanged.
  EXPECT_EQ(kept, "<p>mine</p>");
}

}  // namespace
