// PST sessions on real store files: the scratch PST, PST targets, the preview
// and the MSG conversion, and a full store continued in a new part.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TargetStoreTest.h"
#include "com/testing/FakeDispatch.h"
#include "engine/PreviewHtmlFile.h"
#include "engine/PstSession.h"
#include "mapi/MapiError.h"
#include "win/Text.h"

using com::DispatchDriver;
using com::InvokeKind;
using com::Variant;
using com::testing::FakeDispatch;

namespace {

// Runs the command through the shell and returns what it prints. The exit status is dropped and a
// failed start gives an empty text, so callers can judge by the output alone; error output is
// included only if the command redirects it.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // Appending by the count read keeps zero bytes and the shorter last block intact.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string FileBytes(const std::wstring& path) {
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class PstSessionTest : public TargetStoreTest {
 protected:
  std::wstring Path(const std::wstring& name) const { return Temp().Path() + L"/" + name; }
  bool Exists(const std::wstring& path) const { return std::filesystem::exists(win::ToUtf8(path)); }

  // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
  void OpenScratch(CPstSession& scratch) {
    std::wstring error;
    ASSERT_TRUE(scratch.OpenTempPst(Path(L"TPelmark.Pst"), error)) << win::ToUtf8(error);
  }
};

}  // namespace

// A name that is empty or cannot be read gives way to the text after the last backslash of the
// path, so "C:\docs\" shows nothing. A backslash at the very start does not count as a separator:
// "\only.txt" stays whole.
TEST(AttachmentDisplayText, FileNameElseTheLastLevelOfThePathName) {
  struct Case {
    const wchar_t* name;  // null: the read fails
    const wchar_t* path;
    const wchar_t* shown;
  } cases[] = {
      {L"report.pdf", L"C:\\other\\x.pdf", L"report.pdf"},
      {L"", L"C:\\docs\\plan.docx", L"plan.docx"},
      {nullptr, L"C:\\docs\\plan.docx", L"plan.docx"},
      {L"", L"C:\\docs\\", L""},
      {L"", L"\\only.txt", L"\\only.txt"},
      {L"", L"no-folder.txt", L"no-folder.txt"},
      {L"", L"", L""},
  };
  for (const Case& c : cases) {
    auto [attachment, object] = FakeDispatch::Make();
    // A failing read and an empty answer are different results of the property call, and both must
    // lead to the path.
    if (c.name)
      attachment->Answer(0x67, InvokeKind::Get, Variant(c.name));
    else
      attachment->Fail(0x67, InvokeKind::Get, L"no name");
    attachment->Answer(0x68, InvokeKind::Get, Variant(c.path));
    EXPECT_EQ(AttachmentDisplayText(DispatchDriver(object)), c.shown) << win::ToUtf8(c.path);
  }
}

TEST_F(PstSessionTest, TheScratchPstStartsEmptyAndStaysOpen) {
  const std::wstring path = Path(L"TPelmark.Pst");
  // The stream is a temporary, so the file is written and closed before the session opens it. Its
  // text is no store, so the open can succeed only if old content is put aside.
  std::ofstream(win::ToUtf8(path)) << "left over from the last start";
  CPstSession scratch;
  std::wstring error;
  EXPECT_FALSE(scratch.OpenTempPst(L"", error));
  OpenScratch(scratch);
  EXPECT_EQ(scratch.StoreDriver().GetText(0xA), kTempPstDisplayName);
  EXPECT_TRUE(scratch.RootFolder().IsEmpty()) << "the scratch root is not resolved";
  // A second open reports success but keeps the first store; the missing other.pst shows that the
  // new path was not used.
  EXPECT_TRUE(scratch.OpenTempPst(Path(L"other.pst"), error));
  EXPECT_FALSE(Exists(Path(L"other.pst")));
  scratch.Close();
  // Close must bear being repeated, and also being called on a session that was never opened, as
  // below.
  scratch.Close();
  EXPECT_TRUE(scratch.SessionDriver().IsEmpty());
  CPstSession never;
  never.Close();
}

// A new file gets the display name and password; an existing one keeps its
// name and is reopened with the panel's password.
TEST_F(PstSessionTest, TargetsAreCreatedAndReopenedWithTheirPassword) {
  const std::wstring path = Path(L"Export.pst");
  std::wstring error;
  {
    // This session ends with its block, so what the next one finds has come from the file.
    CPstSession pst;
    EXPECT_FALSE(pst.OpenPstTarget(0, L"", L"Export", error, L""));
    ASSERT_TRUE(pst.OpenPstTarget(0, path, L"My Mail", error, L"Secret-1")) << win::ToUtf8(error);
    EXPECT_EQ(pst.DisplayName(), L"My Mail");
    EXPECT_FALSE(pst.RootFolder().IsEmpty());
    ASSERT_TRUE(pst.OpenPstFolder(Tagged({L"Inbox"}), L"", error));
    EXPECT_TRUE(pst.ImportEmlFile(Eml("attachments.eml"), L"", error)) << win::ToUtf8(error);
  }
  CPstSession pst;
  error.clear();
  ASSERT_TRUE(pst.OpenPstTarget(7, path, L"Another Name", error, L"Secret-1")) << win::ToUtf8(error);
  EXPECT_EQ(pst.DisplayName(), L"My Mail");
  ASSERT_TRUE(pst.OpenPstFolder(Tagged({L"Inbox"}), L"", error));
  EXPECT_EQ(ItemCount(pst.Writer().m_folder), 1);
  // A single Inbox shows that opening the folder again found the existing one instead of adding
  // another.
  EXPECT_EQ(SubfolderNames(pst.RootFolder()), std::vector<std::wstring>({L"Inbox"}));

  // The same object still holds the store opened with the right password; a refused open must not
  // leave that earlier root usable beside a failure.
  EXPECT_FALSE(pst.OpenPstTarget(7, path, L"", error, L"wrong"));
  EXPECT_NE(error.find(L"MAPI_E_LOGON_FAILED"), std::wstring::npos) << win::ToUtf8(error);
  EXPECT_TRUE(pst.SessionDriver().IsEmpty() || pst.RootFolder().IsEmpty());
}

// Folder names are found as the store tells them apart: a name whose letters
// fold alike in either direction (the Kelvin sign, a long s) is the same folder,
// never a second one that the store would refuse to create.
TEST_F(PstSessionTest, FolderLevelsAreFoundAsTheStoreComparesThem) {
  CPstSession pst;
  std::wstring error;
  ASSERT_TRUE(pst.OpenPstTarget(0, Path(L"Export.pst"), L"Export", error, L""));
  // Folding one way is not enough: the Kelvin sign U+212A has k as its lower case but no other
  // upper case, while the long s U+017F has S as its upper case but no other lower case.
  const struct {
    const wchar_t* created;
    const wchar_t* asked;
  } cases[] = {{L"\u212Aelvin", L"kelvin"}, {L"KELVIN 2", L"\u212Aelvin 2"}, {L"\u017Fpät", L"SPÄT"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(pst.OpenPstFolder(Tagged({c.created}), L"", error)) << win::ToUtf8(error);
    ASSERT_TRUE(pst.ImportEmlFile(Eml("attachments.eml"), L"", error)) << win::ToUtf8(error);
  }
  for (const auto& c : cases) {
    error.clear();
    ASSERT_TRUE(pst.OpenPstFolder(Tagged({c.asked}), L"", error)) << win::ToUtf8(c.asked) << ": " << win::ToUtf8(error);
    // Each created folder got one message, so a count of 1 proves that the other spelling reached
    // it; a new folder would hold 0.
    EXPECT_EQ(ItemCount(pst.Writer().m_folder), 1) << win::ToUtf8(c.asked);
  }
  EXPECT_EQ(SubfolderNames(pst.RootFolder()).size(), 3u);
}

// Close lets go of the folder: an import after it reaches no file.
TEST_F(PstSessionTest, CloseReleasesTheFolderAndItsItems) {
  CPstSession pst;
  std::wstring error;
  ASSERT_TRUE(pst.OpenPstTarget(0, Path(L"Export.pst"), L"Export", error, L""));
  ASSERT_TRUE(pst.OpenPstFolder(Tagged({L"Inbox"}), L"", error));
  ASSERT_TRUE(pst.ImportEmlFile(Eml("attachments.eml"), L"", error));
  // Fills m_items first, so that the check after Close has something to see released.
  pst.Writer().OpenItems();
  pst.Close();
  EXPECT_TRUE(pst.Writer().m_folder.IsEmpty());
  EXPECT_TRUE(pst.Writer().m_items.IsEmpty());
  EXPECT_FALSE(pst.ImportEmlFile(Eml("attachments.eml"), L"", error));

  // Counts from a new session: the import before Close is in the file, the refused one is not.
  CPstSession reader;
  ASSERT_TRUE(reader.OpenPstTarget(0, Path(L"Export.pst"), L"", error, L""));
  ASSERT_TRUE(reader.OpenPstFolder(Tagged({L"Inbox"}), L"", error));
  EXPECT_EQ(ItemCount(reader.Writer().m_folder), 1);
}

// The run's handling of a full store: a new part, the same folder, the item
// once more; every item ends up in exactly one part.
TEST_F(PstSessionTest, AFullStoreContinuesInANewPartAndCountsTheItemOnce) {
  // A low cap makes the store report itself full within the few hundred imports the loop allows.
  Hooks().SetPstCap(160 * 1024);
  const std::string files[] = {"attachments.eml", "mime-inline-images.eml", "mime-nested.eml", "encoded-cjk.eml"};
  const std::wstring folder = Tagged({L"Mail", L"2024"});
  CPstSession pst;
  std::wstring error;
  ASSERT_TRUE(pst.OpenPstTarget(0, Path(L"Export.pst"), L"Export", error, L""));
  ASSERT_TRUE(pst.OpenPstFolder(folder, L"", error));
  // handedOver counts an item once, before its first import, and the retry does not raise it. If
  // part 1 takes 10 items and part 2 takes 12, the 11th and 23rd are refused once each: 23 handed
  // over, and 10 + 12 + 1 stored.
  int handedOver = 0, parts = 1, retried = 0;
  for (int i = 0; i < 400 && parts < 3; ++i) {
    const std::wstring file = Eml(files[i % 4]);
    ++handedOver;
    std::wstring itemError;
    if (pst.ImportEmlFile(file, L"", itemError)) continue;
    // Only a full store may lead to a new part; another import error ends the test here.
    ASSERT_NE(itemError.find(kStoreFullCode), std::wstring::npos) << win::ToUtf8(itemError);
    ++parts;
    // The session moves to the next file without a Close. The folder belongs to the store, so it
    // has to be opened again before the retry.
    ASSERT_TRUE(pst.OpenPstTarget(0, Path(L"Export (" + std::to_wstring(parts) + L").pst"), L"Export", error, L""));
    ASSERT_TRUE(pst.OpenPstFolder(folder, L"", error));
    itemError.clear();
    ASSERT_TRUE(pst.ImportEmlFile(file, L"", itemError)) << win::ToUtf8(itemError);
    ++retried;
  }
  pst.Close();
  ASSERT_EQ(parts, 3) << "the cap was never reached";
  EXPECT_EQ(retried, 2);
  int32_t stored = 0;
  for (int part = 1; part <= parts; ++part) {
    CPstSession reader;
    std::wstring name = part == 1 ? L"Export.pst" : L"Export (" + std::to_wstring(part) + L").pst";
    ASSERT_TRUE(reader.OpenPstTarget(0, Path(name), L"", error, L"")) << win::ToUtf8(error);
    ASSERT_TRUE(reader.OpenPstFolder(folder, L"", error));
    // A refused item that left a partial copy in the full part would make this sum larger than
    // handedOver.
    stored += ItemCount(reader.Writer().m_folder);
  }
  EXPECT_EQ(stored, handedOver);
}

TEST_F(PstSessionTest, ThePreviewFileHoldsTheHtmlBodyAndTheAttachmentsAreListed) {
  CPstSession scratch;
  std::vector<std::wstring> names;
  std::wstring error;
  EXPECT_FALSE(scratch.ImportPreviewItem(Eml("attachments.eml"), Path(L"none.html"), names, error))
      << "no scratch session";
  OpenScratch(scratch);

  // The body as the library gives it, to compare the file with.
  DispatchDriver reference = scratch.StoreDriver().CallObject(0x69, A({int32_t(6)})).GetObject(0x11).CallObject(4, A({L"IPM.NOTE"}));
  reference.CallMethod(0x47, A({Eml("mime-html-only.eml"), int32_t(1024)}));
  const std::wstring body = reference.GetText(0x1A);
  // Makes sure the body has letters outside ASCII; without them the UTF-8 check below would prove
  // nothing.
  ASSERT_NE(body.find(L"Café au lait"), std::wstring::npos);
  // The reference item is released without being saved, and the Inbox must still count 0 items at
  // the later check.
  reference.ReleaseDispatch();

  const std::wstring html = Path(L"preview.html");
  ASSERT_TRUE(scratch.ImportPreviewItem(Eml("mime-html-only.eml"), html, names, error)) << win::ToUtf8(error);
  EXPECT_TRUE(names.empty());
  const std::string bytes = FileBytes(html);
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(bytes.rfind(kPreviewCharsetDeclaration, 0), 0u) << bytes;
  EXPECT_NE(bytes.find(win::ToUtf8(L"Café au lait")), std::string::npos) << "UTF-8 after the declaration";
  std::wstring readBack;
  // The reader takes the added declaration off again, so the text equals the body and not the
  // file's bytes.
  ASSERT_TRUE(ReadPreviewHtmlFile(html, readBack));
  EXPECT_EQ(readBack, body);

  // The names follow what the list held; the scratch Inbox keeps no item.
  names = {L"kept"};
  ASSERT_TRUE(scratch.ImportPreviewItem(Eml("attachments.eml"), Path(L"second.html"), names, error));
  // The entry already held plus the four attachments looked for below make at least five.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], L"kept");
  for (const wchar_t* name : {L"plain.pdf", L"Quoted Name.docx", L"Übersicht.xlsx", L"naïve.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << win::ToUtf8(name);
  EXPECT_EQ(scratch.InboxItems().GetInt(1), 0);

  // A file that cannot be imported in either format leaves an older file alone.
  std::ofstream(win::ToUtf8(html), std::ios::trunc) << "older";
  error.clear();
  EXPECT_FALSE(scratch.ImportPreviewItem(Path(L"missing.eml"), html, names, error));
  EXPECT_NE(error.find(L"MAPI_E_NOT_FOUND"), std::wstring::npos) << win::ToUtf8(error);
  EXPECT_EQ(FileBytes(html), "older");
}

TEST_F(PstSessionTest, MessagesAreConvertedToMsgFilesThatOtherProgramsRead) {
  CPstSession scratch;
  OpenScratch(scratch);
  struct Case {
    const char* what;
    int unicodeFailures;
    // The stream name ends in the property type: 001F is Unicode text, 001E is 8-bit text. It
    // shows which of the two saves wrote the file.
    const char* subjectStream;
  } cases[] = {
      {"Unicode", 0, "__substg1.0_0037001F"},
      {"8-bit after a failed Unicode save", 1, "__substg1.0_0037001E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first five characters give each case its own file, "Unico.msg" and "8-bit.msg", so
    // neither can pass on the other's output.
    const std::wstring msg = Path(win::FromUtf8(std::string(c.what).substr(0, 5)) + L".msg");
    // A count of 0 lets the first save through; 1 makes just that save fail, so the 8-bit save has
    // to follow.
    Hooks().InjectFault(L"Message.SaveAs", c.unicodeFailures, mapi::MAPI_E_CALL_FAILED);
    std::wstring error;
    ASSERT_TRUE(scratch.ConvertEmlToMsg(Eml("attachments.eml"), msg, error)) << win::ToUtf8(error);
    // Success with a text in error is possible: the failed Unicode save stays reported although
    // the conversion returned true.
    EXPECT_EQ(error.find(L"Message.SaveAs") != std::wstring::npos, c.unicodeFailures > 0) << win::ToUtf8(error);
    EXPECT_EQ(scratch.InboxItems().GetInt(1), 0) << "the scratch item is deleted";

    // Error output is joined in so that a tool that cannot run shows its reason in the failure
    // message; the next command drops it to keep the converted mail clear.
    const std::string info = RunCommand("olecfinfo -v '" + win::ToUtf8(msg) + "' 2>&1");
    EXPECT_NE(info.find(c.subjectStream), std::string::npos) << info;
    EXPECT_NE(info.find("__attach_version1.0_#00000000"), std::string::npos) << info;
    const std::string converted = RunCommand("msgconvert --outfile - '" + win::ToUtf8(msg) + "' 2>/dev/null");
    for (const char* part : {"Subject: Attachments", "files@example.com", "plain.pdf", "See the files."})
      EXPECT_NE(converted.find(part), std::string::npos) << part << "\n" << converted;
  }

  std::wstring error;
  EXPECT_FALSE(scratch.ConvertEmlToMsg(Path(L"missing.eml"), Path(L"missing.msg"), error));
  EXPECT_NE(error.find(L"MAPI_E_NOT_FOUND"), std::wstring::npos) << win::ToUtf8(error);
  EXPECT_FALSE(Exists(Path(L"missing.msg")));
  EXPECT_EQ(scratch.InboxItems().GetInt(1), 0);
}

// The declaration goes directly behind a leading doctype, since markup before the doctype would
// switch browsers to quirks mode, and otherwise at the very start. It is added even if the page
// declares a charset, because the first declaration counts.
TEST_F(PstSessionTest, PreviewFilesDeclareUtf8WhereABrowserMeetsItFirst) {
  const std::string meta = kPreviewCharsetDeclaration;
  struct Case {
    std::wstring html;
    std::string start;  // how the file begins
  } cases[] = {
      {L"<p>Grüße 日本 \U0001F600</p>", meta + win::ToUtf8(L"<p>Grüße")},
      {L"<!DOCTYPE html>\n<html><body>é</body></html>", "<!DOCTYPE html>" + meta + "\n<html>"},
      {L"  <!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><p>x</p>",
       "  <!doctype HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">" + meta + "<p>"},
      {L"<meta charset=\"utf-8\"><p>its own</p>", meta + meta + "<p>"},
      {L"<html><head><meta charset=\"iso-8859-1\"></head>ü</html>", meta + "<html><head><meta charset=\"iso-8859-1\">"},
      {L"<!DOCTYPE html><meta charset=\"utf-8\">x", "<!DOCTYPE html>" + meta + meta + "x"},
  };
  const std::wstring path = Path(L"page.html");
  // The cases share one path, so each write must replace the previous page completely.
  for (const Case& c : cases) {
    ASSERT_TRUE(WritePreviewHtmlFile(path, c.html));
    EXPECT_EQ(FileBytes(path).rfind(c.start, 0), 0u) << FileBytes(path);
    std::wstring back;
    ASSERT_TRUE(ReadPreviewHtmlFile(path, back));
    // Reading removes one declaration only: the page that brings the same tag itself is stored
    // with two and comes back with its own.
    EXPECT_EQ(back, c.html) << win::ToUtf8(c.html);
  }
  // A missing folder is not created; the write fails instead.
  EXPECT_FALSE(WritePreviewHtmlFile(Path(L"no-folder/page.html"), L"x"));
  std::wstring back;
  EXPECT_FALSE(ReadPreviewHtmlFile(Path(L"missing.html"), back));
}
