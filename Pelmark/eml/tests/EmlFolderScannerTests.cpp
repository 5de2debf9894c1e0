/*
 * Runs the folder scanner over real message files in a temporary folder and checks both ways it
 * delivers them: as rows added to an item grid, and as items sent to a window on another thread.
 * The fake grid's callback runs inside the listing, which lets a test stop, pause or delay the
 * scanner at an exact row. The stop state stays in the scanner between calls, so a test that stops
 * it must set it to run again before the next listing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TempFolder.h"
#include "eml/EmlFolderScanner.h"
#include "eml/StopState.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"

namespace {

// Stands in for the item grid and keeps the rows in the order they arrive.
class FakeItemGrid : public IEmlItemGrid {
 public:
  int GetColumnCount() const override { return 11; }
  void AddItemRow(EmlItemRow row) override {
    rows.push_back(std::move(row));
    // Called after the row is stored, so a callback that looks at rows.size() counts the current
    // row too. The stop and pause tests rely on this for their exact row numbers.
    if (onRow) onRow();
  }
  std::vector<EmlItemRow> rows;
  std::function<void()> onRow;
};

class EmlFolderScannerTest : public ::testing::Test {
 protected:
  // Three of these files belong in a listing of the folder. The text file has the wrong extension
  // and sub/d.eml lies one level down, so neither may produce a row.
  void SetUp() override {
    tmp_.Write("a.eml",
               "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Hello\r\n"
               "Date: Wed, 24 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m1@example.com>\r\n"
               "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n--XX\r\n"
               "Content-Disposition: attachment; filename=report.pdf\r\n\r\nJVBERi0=\r\n--XX--\r\n");
    tmp_.Write("b.eml", "From: carl@example.com\r\nTo: dora@example.com\r\n\r\nNo subject, no date.\r\n");
    tmp_.Write("c.EMLX", "Subject: Odd date\r\nDate:   not a date  \r\n\r\nbody\r\n");
    tmp_.Write("note.txt", "From: x@example.com\r\n\r\n");
    tmp_.Write("sub/d.eml", "Subject: below\r\n\r\n");
  }
  TempFolder tmp_;
  CEmlFolderScanner scanner_;
};

TEST_F(EmlFolderScannerTest, ListingFillsTheItemGridAndPingsTheProgressWindow) {
  int pings = 0;
  msg::HWND progress = msg::CreateTarget([&](msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
    // Only messages with both parameters 0 are counted; the test expects one for each row.
    if (m == msg::WM_EML_ITEM && w == 0 && l == 0) ++pings;
    return msg::LRESULT(0);
  });
  FakeItemGrid grid;
  scanner_.ListFolderItems(tmp_.WPath(), &grid, progress);
  msg::DestroyTarget(progress);

  ASSERT_EQ(grid.rows.size(), 3u);
  EXPECT_EQ(pings, 3);
  const EmlItemRow& a = grid.rows[0];
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[EML_ITEM_COLUMN_ICON].image, kItemImageMessage);
  EXPECT_EQ(a[EML_ITEM_COLUMN_FROM].text, L"Ann <ann@example.com>");
  EXPECT_EQ(a[EML_ITEM_COLUMN_SUBJECT].text, L"Hello");
  EXPECT_FALSE(a[EML_ITEM_COLUMN_DATE].text.empty());
  EXPECT_EQ(a[EML_ITEM_COLUMN_TO].text, L"bob@example.com");
  EXPECT_EQ(a[EML_ITEM_COLUMN_ATTACHMENT].image, kItemImageAttachment);
  EXPECT_EQ(a[EML_ITEM_COLUMN_ATTACHMENTS].text, L"report.pdf");
  EXPECT_EQ(a[EML_ITEM_COLUMN_FILE_NAME].text, tmp_.WPath("a.eml"));

  const EmlItemRow& b = grid.rows[1];
  // Without a Subject header the file name minus its extension takes its place.
  EXPECT_EQ(b[EML_ITEM_COLUMN_SUBJECT].text, L"b");  // the file title
  EXPECT_EQ(b[EML_ITEM_COLUMN_DATE].text, L"");
  // An image of -1 means that the cell shows no picture.
  EXPECT_EQ(b[EML_ITEM_COLUMN_ATTACHMENT].image, -1);

  // Date text that cannot be parsed is shown as it stands, without the spaces around it.
  EXPECT_EQ(grid.rows[2][EML_ITEM_COLUMN_DATE].text, L"not a date");
  EXPECT_EQ(grid.rows[2][EML_ITEM_COLUMN_FILE_NAME].text, tmp_.WPath("c.EMLX"));
}

TEST_F(EmlFolderScannerTest, StopDuringAListingKeepsTheRowsSoFar) {
  FakeItemGrid grid;
  // The stop is set while the first row is being added: that row stays and no second one follows.
  grid.onRow = [&] { scanner_.SetStopStates(STOP_STATE_STOP); };
  scanner_.ListFolderItems(tmp_.WPath(), &grid, 0);
  EXPECT_EQ(grid.rows.size(), 1u);
  // Nothing happens without a grid.
  scanner_.SetStopStates(STOP_STATE_RUN);
  // The state is back to run, so it is the null grid that is tested here and not the earlier stop.
  scanner_.ListFolderItems(tmp_.WPath(), nullptr, 0);
}

// The export's hand-over: items are sent to a window of another thread, which
// copies what it keeps while the scanner waits.
struct Received {
  std::wstring from, subject, attachments, path;
  bool dateParsed = true;
};

// Runs an export against a window that lives on its own thread and returns what that window
// received. The receiver creates the window, publishes its handle through the atomic and handles
// messages until EndModal. The vector needs no lock because the caller reads it only after the
// join.
std::vector<Received> ExportFolder(CEmlFolderScanner& scanner, const std::wstring& folder,
                                   bool parse) {
  std::vector<Received> items;
  std::atomic<msg::HWND> target{0};
  std::thread receiver([&] {
    msg::HWND self = msg::CreateTarget([&](msg::UINT m, msg::WPARAM w, msg::LPARAM l) {
      if (m == msg::WM_EML_ITEM && w == msg::EML_ITEM_READY) {
        // The message carries a pointer to the scanner's summary, so the strings are copied before
        // the handler returns.
        auto* s = reinterpret_cast<const ST_EML_ITEM_SUMMARY*>(l);
        items.push_back({s->from, s->subject, s->attachmentsText, s->path, s->dateParsed});
      }
      return msg::LRESULT(0);
    });
    target = self;
    msg::RunModal(self);
    msg::DestroyTarget(self);
  });
  while (!target) std::this_thread::yield();
  scanner.PostFolderItems(folder, parse, target);
  // Ends the receiver's loop once the scanner has returned; without it the join would wait
  // forever.
  msg::EndModal(target, 0);
  receiver.join();
  return items;
}

TEST_F(EmlFolderScannerTest, ExportWithoutFilterSendsPathAndTitleOnly) {
  std::vector<Received> items = ExportFolder(scanner_, tmp_.WPath(), false);
  ASSERT_EQ(items.size(), 3u);
  // With parsing off the subject is the file title, even though a.eml has a Subject header, and
  // the date counts as not parsed.
  EXPECT_EQ(items[0].subject, L"a");
  EXPECT_EQ(items[0].from, L"");
  EXPECT_EQ(items[0].attachments, L"");
  EXPECT_FALSE(items[0].dateParsed);
  EXPECT_EQ(items[2].subject, L"c");
  EXPECT_EQ(items[2].path, tmp_.WPath("c.EMLX"));
}

TEST_F(EmlFolderScannerTest, FilteredExportReadsHeadersWithThePreset) {
  std::vector<Received> items = ExportFolder(scanner_, tmp_.WPath(), true);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].from, L"Ann <ann@example.com>");
  EXPECT_EQ(items[0].subject, L"Hello");
  EXPECT_TRUE(items[0].dateParsed);
  // The file b.eml has no attachment, yet its text starts with "temp": that is the preset. Calling
  // rfind with position 0 tests for a prefix.
  EXPECT_EQ(items[1].attachments.rfind(L"temp", 0), 0u);
  // Back to a listing: the preset is gone.
  FakeItemGrid grid;
  // The same scanner is used again on purpose, since a fresh one could not show a preset left
  // behind.
  scanner_.ListFolderItems(tmp_.WPath(), &grid, 0);
  EXPECT_EQ(grid.rows[1][EML_ITEM_COLUMN_ATTACHMENTS].text, L"");
}

}  // namespace

namespace {

// The byte E9 followed by a slash or an ASCII letter is not valid UTF-8. The folder name is taken
// from ListDirectory so that the scanner gets it in the form the program itself produces.
TEST(EmlFolderScannerNames, FilesWhoseNamesAreNotUtf8AreRead) {
  TempFolder tmp;
  tmp.Write("caf\xE9/r\xE9sum\xE9.eml", "From: ann@example.com\r\nTo: bob@example.com\r\n\r\nbody\r\n");
  std::vector<win::DirEntry> entries;
  std::wstring error;
  ASSERT_TRUE(win::ListDirectory(tmp.WPath(), entries, error));
  ASSERT_EQ(entries.size(), 1u);
  const std::wstring folder = tmp.WPath() + L"/" + entries[0].name;

  CEmlFolderScanner scanner;
  FakeItemGrid grid;
  scanner.ListFolderItems(folder, &grid, 0);
  ASSERT_EQ(grid.rows.size(), 1u);
  const EmlItemRow& row = grid.rows[0];
  EXPECT_EQ(row[EML_ITEM_COLUMN_FROM].text, L"ann@example.com");
  // The path must turn back into the original bytes, or the file could not be opened by it. The
  // title below is for display, so each undecodable byte becomes U+FFFD there.
  EXPECT_EQ(win::ToUtf8(row[EML_ITEM_COLUMN_FILE_NAME].text), tmp.Path().string() + "/caf\xE9/r\xE9sum\xE9.eml");
  EXPECT_EQ(row[EML_ITEM_COLUMN_SUBJECT].text, L"r\uFFFDsum\uFFFD");  // the file title, as shown
}

}  // namespace

namespace {

// A folder larger than the listing's read-ahead window, whose files take very
// different times to read: every sixtieth one carries a long body before its
// attachment, and the fields present vary from file to file, so that a row
// out of order or a field left over from another file shows.
class EmlFolderScannerLargeFolder : public ::testing::Test {
 protected:
  static constexpr int kFiles = 1500;

  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      // Four padded digits make name order equal to number order, so row i must come from file i.
      snprintf(name, sizeof(name), "m%04d.eml", i);
      std::string text = "Subject: item " + std::to_string(i) + "\r\n";
      // File 12 has both From and To while file 13 has neither, so a value carried over from one
      // file to the next shows up in ExpectRow.
      if (i % 3 == 0) text += "From: sender" + std::to_string(i) + "@example.com\r\n";
      if (i % 4 == 0) text += "To: to" + std::to_string(i) + "@example.com\r\n";
      text += "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n\r\n";
      if (i % 60 == 0) text += std::string(300000, 'x') + "\r\n";
      text += "--B\r\nContent-Disposition: attachment; filename=f" + std::to_string(i) + ".pdf\r\n\r\nAA==\r\n--B--\r\n";
      tmp_.Write(name, text);
    }
    // Both names sort in among the listed files, yet neither the text file nor the folder with its
    // inner message may add a row.
    tmp_.Write("m0100.txt", "Subject: not listed\r\n\r\n");
    tmp_.Write("m0200/inner.eml", "Subject: below\r\n\r\n");
  }

  // The row the file gives, as far as the fields set above go.
  void ExpectRow(const EmlItemRow& row, int i) const {
    char name[32];
    snprintf(name, sizeof(name), "m%04d.eml", i);
    const std::wstring n = std::to_wstring(i);
    EXPECT_EQ(row[EML_ITEM_COLUMN_FILE_NAME].text, tmp_.WPath(name));
    EXPECT_EQ(row[EML_ITEM_COLUMN_SUBJECT].text, L"item " + n);
    EXPECT_EQ(row[EML_ITEM_COLUMN_FROM].text, i % 3 == 0 ? L"sender" + n + L"@example.com" : L"");
    EXPECT_EQ(row[EML_ITEM_COLUMN_TO].text, i % 4 == 0 ? L"to" + n + L"@example.com" : L"");
    EXPECT_EQ(row[EML_ITEM_COLUMN_ATTACHMENTS].text, L"f" + n + L".pdf");
  }

  TempFolder tmp_;
  CEmlFolderScanner scanner_;
};

TEST_F(EmlFolderScannerLargeFolder, RowsKeepTheListingOrderAndEachFilesOwnFields) {
  int pings = 0;
  msg::HWND progress = msg::CreateTarget([&](msg::UINT m, msg::WPARAM, msg::LPARAM) {
    if (m == msg::WM_EML_ITEM) ++pings;
    return msg::LRESULT(0);
  });
  FakeItemGrid grid;
  // A slow first row lets the readers run a whole window ahead and wait for room.
  grid.onRow = [&] {
    // Only the first row is delayed, so the test costs a single wait.
    if (grid.rows.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  scanner_.ListFolderItems(tmp_.WPath(), &grid, progress);
  msg::DestroyTarget(progress);
  ASSERT_EQ(grid.rows.size(), size_t(kFiles));
  EXPECT_EQ(pings, kFiles);
  for (int i = 0; i < kFiles; ++i) ExpectRow(grid.rows[i], i);
}

// A stop or pause set while the rows are handed over, at the start, in the
// middle, and at the last row: the rows before it stay and none follows a stop.
TEST_F(EmlFolderScannerLargeFolder, StopDeliversExactlyTheRowsBeforeIt) {
  // A stop at row 1500 comes after the last file and must not cost that row.
  for (size_t stopAt : {size_t(1), size_t(700), size_t(kFiles)}) {
    FakeItemGrid grid;
    grid.onRow = [&] {
      if (grid.rows.size() == stopAt) scanner_.SetStopStates(STOP_STATE_STOP);
    };
    // The round before left the state at stop, which would end this listing too early.
    scanner_.SetStopStates(STOP_STATE_RUN);
    scanner_.ListFolderItems(tmp_.WPath(), &grid, 0);
    ASSERT_EQ(grid.rows.size(), stopAt);
    for (size_t i = 0; i < stopAt; ++i) ExpectRow(grid.rows[i], static_cast<int>(i));
  }
}

TEST_F(EmlFolderScannerLargeFolder, PauseHoldsTheRowsUntilItEnds) {
  // The second thread reads these atomics and not grid.rows, which the listing is still changing.
  std::atomic<size_t> rows{0};
  std::atomic<bool> paused{false};
  FakeItemGrid grid;
  grid.onRow = [&] {
    rows = grid.rows.size();
    if (rows == 50) {
      // The pause is set before the flag is raised. The other way round, the second thread could
      // set run first, the pause would overwrite it, and nothing would end it.
      scanner_.SetStopStates(STOP_STATE_PAUSED);
      paused = true;
    }
  };
  size_t duringPause = 0;
  std::thread user([&] {
    while (!paused) std::this_thread::yield();
    // Half a second spans more than two of the 200 ms sleeps in PollStopState, enough for rows
    // that slip through a pause to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    duringPause = rows;
    scanner_.SetStopStates(STOP_STATE_RUN);
  });
  scanner_.ListFolderItems(tmp_.WPath(), &grid, 0);
  // The join comes before duringPause is read, since that variable is not atomic.
  user.join();
  EXPECT_EQ(duringPause, 50u);
  ASSERT_EQ(grid.rows.size(), size_t(kFiles));
  for (int i = 0; i < kFiles; ++i) ExpectRow(grid.rows[i], i);
}

}  // namespace
