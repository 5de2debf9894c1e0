#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "NoBlock.h"
#include "TempFolder.h"
#include "eml/CsvFolderMap.h"
#include "kit/UiScript.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace {

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CsvFolderMapTest : public ::testing::Test {
 protected:
  void AddRow(const std::wstring& path, const std::wstring& hierarchy) {
    rows_.AddSearchRow(path);
    rows_.SetHierarchyText(rows_.GetRowCount() - 1, hierarchy);
  }
  // Maps the file onto the rows as the "Map using CSV" command does.
  void MapFile(const std::string& bytes) {
    tmp_.Write("map.csv", bytes);
    CCSVFolderMap map(rows_);
    map.m_keyColumn = 0;
    map.m_columns = {0};
    map.m_filePath = tmp_.WPath("map.csv");
    map.ImportCsv();
  }
  std::wstring Hierarchy(int row) const { return rows_.Row(row).hierarchy; }

  TempFolder tmp_;
  CEmlFolderRows rows_;
  kit::UiScript ui_;
};

TEST_F(CsvFolderMapTest, ExportWritesBomQuotedFieldsAndCrLfBetweenLines) {
  AddRow(L"/a,b", L"x");
  AddRow(L"/say \"hi\"", L"");
  AddRow(L"/é", L" Tab\there ");
  CCSVFolderMap map(rows_);
  map.m_columns = {0, 1, 7};  // a column the grid lacks is skipped
  map.m_filePath = tmp_.WPath("out.csv");
  std::wstring error;
  ASSERT_TRUE(map.ExportGridToCsv(error));
  EXPECT_EQ(ReadBytes(tmp_.Path() / "out.csv"),
            "\xEF\xBB\xBF\"/a,b\",x\r\n\"/say \"\"hi\"\"\",\r\n/\xC3\xA9, Tab\there ");
  ASSERT_EQ(ui_.Requests().size(), 1u);
  EXPECT_EQ(ui_.Requests()[0].box.text, L"Export process completed successfully.");
}

TEST_F(CsvFolderMapTest, ExportThenMapGivesEveryRowItsHierarchyBack) {
  AddRow(L"/a,b", L"x");
  AddRow(L"/say \"hi\"", L"Mail\\\"Q\"");
  AddRow(L"/é", L"  Padded  ");
  CCSVFolderMap out(rows_);
  out.m_columns = {0, 1};
  out.m_filePath = tmp_.WPath("round.csv");
  std::wstring error;
  ASSERT_TRUE(out.ExportGridToCsv(error));
  for (int row = 0; row < rows_.GetRowCount(); ++row) rows_.SetHierarchyText(row, L"");

  MapFile(ReadBytes(tmp_.Path() / "round.csv"));
  EXPECT_EQ(Hierarchy(0), L"x");
  EXPECT_EQ(Hierarchy(1), L"Mail\\\"Q\"");
  EXPECT_EQ(Hierarchy(2), L"Padded");  // fields are trimmed
  for (const EmlFolderRow& r : rows_.Rows()) {
    EXPECT_EQ(r.checked, 1);
    EXPECT_EQ(r.pathStyle.background, kRowMappedBackground);
    EXPECT_EQ(r.hierarchyStyle.text, kRowTextWhite);
    EXPECT_EQ(r.update, 0);  // the Update cell is left alone
  }
}

TEST_F(CsvFolderMapTest, FieldRules) {
  struct Case {
    const wchar_t* line;
    bool tabs;
    const wchar_t* field;
    const wchar_t* rest;
  };
  const Case cases[] = {
      {L"\"/a,b\",x", false, L"/a,b", L"x"},
      {L"\"a\"\"b\",c", false, L"a\"b", L"c"},
      {L"\"a\"\"\",c", false, L"a\"", L"c"},
      {L"ab\"c,d", false, L"abc", L"d"},
      {L",a,\"b\"", false, L",a,b", L""},  // a leading separator is no split point
      {L"a\"\"b,\"c\"\"d\"", false, L"a\"b", L"\"c\"\"d\""},
      {L"/a\t\"x\"", true, L"/a", L"\"x\""},
      {L"\"/a\"\tx", true, L"/a", L"x"},
      {L"/a,x", true, L"/a,x", L""},
      {L"last", false, L"last", L""},
  };
  for (const Case& c : cases) {
    std::wstring line = c.line;
    EXPECT_EQ(NextCsvField(line, c.tabs), c.field) << c.line;
    EXPECT_EQ(line, c.rest) << c.line;
  }
}

TEST_F(CsvFolderMapTest, MappingForms) {
  AddRow(L"/Mail/Inbox", L"old");
  AddRow(L"/Mail/Été", L"old");
  AddRow(L"/mail/inbox", L"old");

  // UTF-16LE with tabs; a source differing in letter case names another folder.
  MapFile("\xFF\xFE" + win::EncodeUtf16LE(L"/Mail/Inbox\tIn\r\n/Mail/Été\tSummer\r\n/MAIL/INBOX\tNo"));
  EXPECT_EQ(Hierarchy(0), L"In");
  EXPECT_EQ(Hierarchy(1), L"Summer");
  EXPECT_EQ(Hierarchy(2), L"old");

  // UTF-16LE with commas maps nothing.
  MapFile("\xFF\xFE" + win::EncodeUtf16LE(L"/mail/inbox,Comma"));
  EXPECT_EQ(Hierarchy(2), L"old");

  // ANSI, LF line ends, extra fields ignored, a blank target maps nothing.
  MapFile(win::TextToMultiByte(win::kCodePageAnsi, L"/Mail/Été,Ansi,extra\n/mail/inbox,  \n"));
  EXPECT_EQ(Hierarchy(1), L"Ansi");
  EXPECT_EQ(Hierarchy(2), L"old");

  // UTF-8: the first empty line ends the list.
  MapFile("\xEF\xBB\xBF/Mail/Inbox,U8\r\n\r\n/mail/inbox,After");
  EXPECT_EQ(Hierarchy(0), L"U8");
  EXPECT_EQ(Hierarchy(2), L"old");
  EXPECT_EQ(rows_.Row(2).checked, 0);

  // A two-byte file is 8-bit text; one byte is ignored.
  MapFile("\xEF\xBB");
  MapFile("x");
  EXPECT_TRUE(ui_.Requests().empty());
}

TEST_F(CsvFolderMapTest, SizeLimitAndUnreadableFile) {
  AddRow(L"/a", L"old");
  tmp_.Write("big.csv", "/a,new\r\n");
  std::filesystem::resize_file(tmp_.Path() / "big.csv", kCsvMaxFileSize + 1);
  CCSVFolderMap map(rows_);
  map.m_filePath = tmp_.WPath("big.csv");
  map.ImportCsv();
  EXPECT_EQ(Hierarchy(0), L"old");
  map.m_filePath = tmp_.WPath("missing.csv");
  map.ImportCsv();
  auto requests = ui_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].box.text, L"Maximum supported file size is 100 MB.");
  EXPECT_EQ(requests[1].box.text, L"The system cannot find the file specified.");
}

// Lines of several MB of block-read text: every line, including those that
// straddle a 1 MB boundary, maps once and whole. The file is laid out so that
// a CR LF is cut by the first boundary and (in UTF-16) a surrogate pair by the
// second; the third falls inside a line.
class CsvBlockTest : public CsvFolderMapTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CsvBlockTest, LinesAcrossBlockBoundariesMapWhole) {
  const bool utf16 = GetParam();
  const size_t unit = utf16 ? 2 : 1;
  auto encode = [&](const std::wstring& s) {
    return utf16 ? win::EncodeUtf16LE(s) : win::TextToMultiByte(win::kCodePageAnsi, s);
  };
  const std::wstring sep = utf16 ? L"\t" : L",";
  const std::wstring special = utf16 ? L"\U0001F600" : L"\u00E9";
  std::string bytes = utf16 ? "\xFF\xFE" : "";
  const size_t boundary[] = {bytes.size() + kCsvBlockSize, bytes.size() + 2 * kCsvBlockSize,
                             bytes.size() + 3 * kCsvBlockSize};
  std::vector<int> nearBoundary;
  int count = 0;
  for (int i = 0; bytes.size() < boundary[2] + 100; ++i, ++count) {
    const std::wstring source = L"/data/folder-" + std::to_wstring(i);
    const std::wstring head = source + sep + L"H" + std::to_wstring(i);
    std::wstring pad;
    std::wstring end = i % 3 == 0 ? L"\n" : L"\r\n";  // mixed line ends
    auto padTo = [&](size_t target) {  // the text after the pad starts at target
      pad.assign((target - bytes.size() - encode(head).size()) / unit, L'p');
    };
    if (bytes.size() < boundary[0] && bytes.size() + 200 * unit >= boundary[0]) {
      padTo(boundary[0] - unit - encode(special).size());  // CR last in the block
      end = L"\r\n";
    } else if (bytes.size() < boundary[1] && bytes.size() + 200 * unit >= boundary[1]) {
      padTo(boundary[1] - unit);  // the special character starts last in the block
    }
    const size_t begin = bytes.size();
    bytes += encode(head + pad + special + end);
    for (size_t b : boundary)
      if (begin < b && b <= bytes.size()) nearBoundary.push_back(i);
    if (!pad.empty() || i == 0) nearBoundary.push_back(i);
  }
  ASSERT_EQ(bytes[boundary[0] - unit], '\r');
  ASSERT_EQ(bytes[boundary[0]], '\n');
  if (utf16) {
    ASSERT_EQ(static_cast<unsigned char>(bytes[boundary[1] - 1]) & 0xFC, 0xD8);  // high surrogate
  }
  // Rows for the lines at each boundary, their neighbours, and the last line.
  nearBoundary.push_back(count - 1);
  for (int i : nearBoundary)
    for (int d = -1; d <= 1; ++d) {
      std::wstring source = L"/data/folder-" + std::to_wstring(i + d);
      if (i + d >= 0 && i + d < count && !rows_.IsFolderListed(source)) AddRow(source, L"old");
    }
  ASSERT_GE(rows_.GetRowCount(), 9);

  MapFile(bytes);
  for (const EmlFolderRow& r : rows_.Rows()) {
    std::wstring n = r.path.substr(r.path.find(L'-') + 1);
    std::wstring h = r.hierarchy;
    win::Remove(h, L'p');
    EXPECT_EQ(h, L"H" + n + special) << r.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CsvBlockTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Utf16" : "Ansi"; });

TEST_F(CsvFolderMapTest, SavePickerAddsCsvBeforeAskingToOverwrite) {
  AddRow(L"/a", L"A");
  CCSVFolderMap map(rows_);
  map.m_columns = {0, 1};
  tmp_.Write("list.csv", "keep");

  ui_.AnswerPath(tmp_.WPath("list"));  // "list.csv" exists: the question comes
  ui_.AnswerButton(kit::IDNO);
  map.ChooseAndExport();
  EXPECT_EQ(ReadBytes(tmp_.Path() / "list.csv"), "keep");

  ui_.AnswerPath(tmp_.WPath("list"));
  ui_.AnswerButton(kit::IDYES);
  map.ChooseAndExport();
  EXPECT_EQ(ReadBytes(tmp_.Path() / "list.csv"), "\xEF\xBB\xBF/a,A");

  ui_.AnswerPath(tmp_.WPath("new.CSV"));  // a new name is allowed as it is
  map.ChooseAndExport();
  EXPECT_TRUE(std::filesystem::exists(tmp_.Path() / "new.CSV"));

  ui_.AnswerPath(tmp_.WPath("no/such/folder/x.csv"));
  map.ChooseAndExport();

  auto requests = ui_.Requests();
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[0].kind, kit::UiRequest::FilePicker);
  EXPECT_EQ(requests[0].file.filter, L"CSV File(*.csv)|*.csv");
  EXPECT_FALSE(requests[0].file.fileMustExist);
  EXPECT_TRUE(requests[0].file.overwritePrompt);
  EXPECT_EQ(requests[1].box.buttons, kit::MessageBoxButtons::YesNo);
  EXPECT_EQ(requests[1].box.text, tmp_.WPath("list.csv") + L" already exists.\n\rDo you want to replace it?");
  EXPECT_EQ(requests[4].box.text, L"Export process completed successfully.");
  EXPECT_EQ(requests[6].box.text, L"Export process completed successfully.");
  EXPECT_EQ(requests[8].box.text, L"The file \"" + tmp_.WPath("no/such/folder/x.csv") +
                                      L"\" cannot be written.\n\rThe system cannot find the file specified.");
}

}  // namespace

namespace {

// Every form splits its lines at CR LF, LF and CR alike.
TEST_F(CsvFolderMapTest, LineEndsSplitAlikeInEveryForm) {
  AddRow(L"/a", L"old");
  AddRow(L"/b", L"old");
  AddRow(L"/c", L"old");
  const struct {
    const char* name;
    std::string (*encode)(const std::wstring&);
    const wchar_t* sep;
  } forms[] = {
      {"utf-8", [](const std::wstring& s) { return "\xEF\xBB\xBF" + win::ToUtf8(s); }, L","},
      {"utf-16", [](const std::wstring& s) { return "\xFF\xFE" + win::EncodeUtf16LE(s); }, L"\t"},
      {"ansi", [](const std::wstring& s) { return win::TextToMultiByte(win::kCodePageAnsi, s); }, L","},
  };
  for (const auto& form : forms) {
    for (const wchar_t* end : {L"\r", L"\n", L"\r\n"}) {
      const std::wstring tag = std::wstring(end == std::wstring(L"\r") ? L"CR" : end == std::wstring(L"\n") ? L"LF" : L"CRLF");
      std::wstring text;
      for (const wchar_t* row : {L"/a", L"/b", L"/c"})
        text += std::wstring(row) + form.sep + tag + row + (std::wstring(row) == L"/c" ? L"" : end);
      MapFile(form.encode(text));
      for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Hierarchy(row), tag + rows_.Row(row).path) << form.name << " " << win::ToUtf8(tag);
    }
  }
}

// A folder whose name is not UTF-8 keeps its bytes through the export and
// finds its row again when the file is mapped back.
TEST_F(CsvFolderMapTest, NamesThatAreNotUtf8MapBackToTheirRow) {
  const std::wstring latin = win::FromNativeName("/caf\xE9");
  AddRow(latin, L"Cafe");
  AddRow(L"/caf\uFFFD", L"other");
  CCSVFolderMap out(rows_);
  out.m_columns = {0, 1};
  out.m_filePath = tmp_.WPath("names.csv");
  std::wstring error;
  ASSERT_TRUE(out.ExportGridToCsv(error));
  EXPECT_EQ(ReadBytes(tmp_.Path() / "names.csv"), "\xEF\xBB\xBF/caf\xE9,Cafe\r\n/caf\xEF\xBF\xBD,other");
  rows_.SetHierarchyText(0, L"");
  rows_.SetHierarchyText(1, L"");
  MapFile(ReadBytes(tmp_.Path() / "names.csv"));
  EXPECT_EQ(Hierarchy(0), L"Cafe");
  EXPECT_EQ(Hierarchy(1), L"other");
}

// A pipe or device picked for the mapping or the export is refused at once.
TEST_F(CsvFolderMapTest, PipesAndDevicesNeverBlock) {
  AddRow(L"/a", L"A");
  const std::string fifo = (tmp_.Path() / "pipe.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CCSVFolderMap map(rows_);
  map.m_columns = {0, 1};
  map.m_filePath = win::FromNativeName(fifo);
  EXPECT_TRUE(ReturnsWithoutBlocking(fifo, [&] { map.ImportCsv(); }));
  std::wstring error;
  bool written = true;
  EXPECT_TRUE(ReturnsWithoutBlocking(fifo, [&] { written = map.ExportGridToCsv(error); }));
  EXPECT_FALSE(written);
  map.m_filePath = L"/dev/null";
  EXPECT_FALSE(map.ExportGridToCsv(error));
  EXPECT_EQ(error, L"Access is denied.");

  auto requests = ui_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].box.text, L"Access is denied.");
  EXPECT_EQ(requests[1].box.text.find(L"The file \"" + win::FromNativeName(fifo) + L"\" cannot be written."), 0u);
  EXPECT_EQ(Hierarchy(0), L"A");
}

}  // namespace
