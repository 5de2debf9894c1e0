// The target folder walk: its tables, the batched lookup, and walks on real
// store files (a PST target and a mailbox of a temporary home).
#include <gtest/gtest.h>

#include "TargetStoreTest.h"
#include "com/testing/FakeDispatch.h"
#include "engine/PstSession.h"
#include "engine/TargetFolderWalk.h"
#include "engine/TargetFolderWriter.h"
#include "engine/TargetSession.h"
#include "mapi/MapiError.h"
#include "win/Text.h"

using com::Args;
using com::DispatchDriver;
using com::InvokeKind;
using com::Variant;
using com::testing::FakeDispatch;

namespace {

// Closes a level: a path or a class list is a run of names with this tag after each one.
constexpr wchar_t kTag[] = L"<<PELMARKTAG>>";

// The container classes of a folder's sub-folders, read as the walk reads them.
std::vector<std::wstring> ContainerClasses(const DispatchDriver& folder) {
  DispatchDriver table = folder.GetObject(0x12).GetObject(0xD);
  table.SetProperty(3, Tags({0x3613001F}));
  std::vector<std::wstring> classes;
  // One read of at most 100 rows, enough for the few folders these tests create; a larger folder
  // would be cut short.
  const Variant rows = table.CallMethod(8, A({int32_t(100)}));
  for (const Variant& row : rows.ToArray())
    classes.push_back(row.ToArray()[0].ToText());
  return classes;
}

}  // namespace

TEST(TargetFolderWalk, FolderClassesAreNormalised) {
  // The whole class must match, letter case aside. A blank in front, a longer name or a doubled
  // "IPM." misses the table and falls back to "IPF.Note". "Activity" is the one name that changes,
  // to "Journal".
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"IPM.Note", L"IPF.Note"},           {L"", L"IPF.Note"},
      {L"ipm.activity", L"IPF.Journal"},    {L"IPF.Journal", L"IPF.Journal"},
      {L"IPM.StickyNote", L"IPF.StickyNote"}, {L"ipf.contact", L"IPF.Contact"},
      {L"IPM.Appointment", L"IPF.Appointment"}, {L"IPM.TASK", L"IPF.Task"},
      {L"IPM.Appointment.Special", L"IPF.Note"}, {L" IPM.Task", L"IPF.Note"},
      {L"IPM.IPM.Task", L"IPF.Note"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(NormaliseFolderClass(input), expected) << win::ToUtf8(input);
}

TEST(TargetFolderWalk, TagsCountAndReadBack) {
  EXPECT_EQ(CountOccurrences(L"A<<PELMARKTAG>>B<<PELMARKTAG>>", kTag), 2);
  EXPECT_EQ(CountOccurrences(L"A<<PELMARKTAG>>B", kTag), 1);
  EXPECT_EQ(CountOccurrences(L"aaaa", L"aa"), 2);  // never overlapping
  EXPECT_EQ(CountOccurrences(L"", kTag), 0);
  EXPECT_EQ(CountOccurrences(L"A", L""), 0);
  // Each tag becomes a backslash between levels, and those at the end are dropped, however many
  // there are.
  EXPECT_EQ(TaggedPathText(L"Inbox<<PELMARKTAG>>2024<<PELMARKTAG>>"), L"Inbox\\2024");
  EXPECT_EQ(TaggedPathText(L"Inbox<<PELMARKTAG>><<PELMARKTAG>>"), L"Inbox");
}

TEST(TargetFolderWalk, RowsDecodeEitherByteFormAndPreferTheLongTermId) {
  // Bytes become two lower-case hex digits each, zeros in front included: 00 AB 10 reads "00ab10".
  const com::ByteArray longTerm{0x00, 0xAB, 0x10}, entry{0xFF, 0x01};
  // The element that is no byte is left out, so the ID reads "ff01".
  com::VariantArray entryAsVariants{Variant(uint8_t(0xFF)), Variant(L"skipped"), Variant(uint8_t(0x01))};
  struct Case {
    const char* what;
    com::VariantArray cells;
    ST_SUBFOLDER_ROW expected;
  };
  // The cells stand in the order of the table's columns, which is not the order of the struct: the
  // class is the fourth cell but the fifth field. The last case gives each cell a type the decoder
  // does not expect. The number 5 is no name, the number 1 is no true and a true is no count, so
  // these fields stay empty or 0, while an ID given as text keeps its upper case.
  const Case cases[] = {
      {"long-term ID first",
       {Variant(longTerm), Variant(entry), Variant(L"Inbox"), Variant(L"IPF.Appointment"), Variant(true),
        Variant(int32_t(12)), Variant(true)},
       {L"00ab10", L"Inbox", 1, 12, L"IPF.Appointment", 1}},
      {"entry ID as an array of byte variants when the long-term ID is missing",
       {Variant(), Variant(entryAsVariants), Variant(L"Sent"), Variant(), Variant(false), Variant(int32_t(0)),
        Variant(false)},
       {L"ff01", L"Sent", 0, 0, L"IPF.Note", 0}},
      {"an entry ID given as text, values of other types ignored",
       {Variant(L"C0FFEE"), Variant(entry), Variant(int32_t(5)), Variant(L""), Variant(int32_t(1)), Variant(true),
        Variant(int32_t(1))},
       {L"C0FFEE", L"", 0, 0, L"IPF.Note", 0}},
  };
  for (const Case& c : cases) {
    ST_SUBFOLDER_ROW row;
    DecodeFolderRow(Variant(c.cells), row);
    EXPECT_EQ(row.entryId, c.expected.entryId) << c.what;
    EXPECT_EQ(row.displayName, c.expected.displayName) << c.what;
    EXPECT_EQ(row.hasSubfolders, c.expected.hasSubfolders) << c.what;
    EXPECT_EQ(row.contentCount, c.expected.contentCount) << c.what;
    EXPECT_EQ(row.containerClass, c.expected.containerClass) << c.what;
    EXPECT_EQ(row.hidden, c.expected.hidden) << c.what;
  }

  // Only an array is released; a variant of another type keeps its value.
  Variant rows(com::VariantArray{Variant(com::VariantArray{Variant(L"row")})});
  FreeRowsVariant(rows);
  EXPECT_TRUE(rows.IsEmpty());
  Variant text(L"kept");
  FreeRowsVariant(text);
  EXPECT_EQ(text, Variant(L"kept"));
}

// The lookup reads a large table in batches and stops at the first match.
TEST(TargetFolderWalk, LookupReadsTheTableInBatches) {
  struct Case {
    int32_t rows;
    int32_t matchAt;  // -1: no match
    std::vector<int32_t> batches;
  };
  // The sizes are those asked for, not those answered. 7000 rows take 3486 + 3486 + 28, so the
  // last request is cut to what is left. Row 3500 lies in the second batch (rows 3486 to 6971),
  // which makes the third read needless. An empty table is not read at all.
  const Case cases[] = {
      {7000, -1, {3486, 3486, 28}},
      {7000, 3500, {3486, 3486}},
      {12000, 5, {3486}},
      {0, -1, {}},
  };
  for (const Case& c : cases) {
    auto [table, tableObject] = FakeDispatch::Make();
    auto [folders, foldersObject] = FakeDispatch::Make();
    folders->Answer(0xD, InvokeKind::Get, Variant(tableObject));
    table->AcceptAll().Answer(2, InvokeKind::Get, Variant(c.rows));
    // The table's cursor. It lives outside the handler because each read must go on where the one
    // before ended.
    int32_t position = 0;
    table->Handle(8, InvokeKind::Method, [&](const Args& args) {
      com::VariantArray rows;
      for (int32_t i = 0; i < args[0].ToInt() && position < c.rows; ++i, ++position) {
        // The blanks and the small letters differ from the "WANTED" asked for below, so a match
        // shows that both are ignored.
        std::wstring name = position == c.matchAt ? L" wanted " : L"F" + std::to_wstring(position);
        rows.emplace_back(com::VariantArray{Variant(com::ByteArray{uint8_t(position & 0xFF)}), Variant(), Variant(name)});
      }
      return Variant(std::move(rows));
    });
    CTargetFolderWriter writer;
    std::wstring entryId;
    EXPECT_EQ(FindSubfolderId(DispatchDriver(foldersObject), writer, L"WANTED", entryId), c.matchAt >= 0);
    std::vector<int32_t> batches;
    for (const auto& call : table->CallsOf(8, InvokeKind::Method)) batches.push_back(call.args[0].ToInt());
    EXPECT_EQ(batches, c.batches) << c.rows << " rows";
    if (c.matchAt >= 0) {
      // The ID is the low byte of the row number: row 3500 is 0xDAC and gives "ac", row 5 gives
      // "05". The third element holds the terminator.
      wchar_t hex[3];
      swprintf(hex, 3, L"%02x", unsigned(c.matchAt & 0xFF));
      EXPECT_EQ(entryId, hex);
    }
    // Seven columns, the name asked as a Unicode string.
    ASSERT_EQ(table->CallCount(3, InvokeKind::Put), 1u);
    const com::VariantArray columns = table->CallsOf(3, InvokeKind::Put)[0].args[0].ToArray();
    ASSERT_EQ(columns.size(), 7u);
    EXPECT_EQ(uint32_t(columns[2].ToInt()), 0x3001001Fu);
  }
}

// A table that ends before its row count does not keep the lookup reading.
TEST(TargetFolderWalk, LookupEndsWhenTheTableEndsEarly) {
  auto [table, tableObject] = FakeDispatch::Make();
  auto [folders, foldersObject] = FakeDispatch::Make();
  folders->Answer(0xD, InvokeKind::Get, Variant(tableObject));
  // The table claims 50 rows but answers each read with an empty array, so a loop that trusted the
  // count alone would not end.
  table->AcceptAll().Answer(2, InvokeKind::Get, Variant(int32_t(50))).Answer(8, InvokeKind::Method, Variant(com::VariantArray{}));
  CTargetFolderWriter writer;
  std::wstring entryId;
  EXPECT_FALSE(FindSubfolderId(DispatchDriver(foldersObject), writer, L"X", entryId));
  EXPECT_EQ(table->CallCount(8, InvokeKind::Method), 1u);
}

namespace {

class PstFolderWalk : public TargetStoreTest {
 protected:
  std::wstring PstPath() const { return Temp().Path() + L"/target.pst"; }

  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on with
  // a session that is not open.
  void Open(CPstSession& pst, const std::wstring& name = L"Export") {
    std::wstring error;
    ASSERT_TRUE(pst.OpenPstTarget(0, PstPath(), name, error, L"")) << win::ToUtf8(error);
  }
  // The default list names a class for the first level only; deeper levels get the fallback class.
  bool Walk(CPstSession& pst, const std::wstring& path, std::wstring& error,
            const std::wstring& classes = std::wstring(L"IPM.Note") + kTag) {
    return pst.OpenPstFolder(path, classes, error);
  }
  // Tells an unbound writer from one bound to a folder, whose name is its default member.
  std::wstring BoundName(CPstSession& pst) {
    return pst.Writer().m_folder.IsEmpty() ? L"(none)" : pst.Writer().m_folder.GetText(0);
  }
};

}  // namespace

TEST_F(PstFolderWalk, LevelsAreFoundLetterCaseAndBlanksAsideAndMissingOnesCreated) {
  CPstSession pst;
  Open(pst);
  std::wstring error;
  ASSERT_TRUE(Walk(pst, Tagged({L"Inbox", L"Projects", L"2024"}), error)) << win::ToUtf8(error);
  EXPECT_EQ(BoundName(pst), L"2024");
  // The first two levels match the existing folders in spite of blanks and capitals, so only
  // "2025" is created.
  ASSERT_TRUE(Walk(pst, Tagged({L"  inbox ", L"PROJECTS", L"2025"}), error)) << win::ToUtf8(error);
  EXPECT_EQ(BoundName(pst), L"2025");
  DispatchDriver root = pst.RootFolder();
  EXPECT_EQ(SubfolderNames(root), std::vector<std::wstring>({L"Inbox"}));
  // Sub-folders count from 1: the first one under the root is "Inbox", and the first one under
  // that is "Projects".
  DispatchDriver projects = Subfolder(Subfolder(root, 1), 1);
  EXPECT_EQ(SubfolderNames(projects), std::vector<std::wstring>({L"2024", L"2025"}));
  EXPECT_EQ(ContainerClasses(projects), std::vector<std::wstring>({L"IPF.Note", L"IPF.Note"}));

  // Classes: one per level from the list, then "IPF.Note".
  std::wstring classes = std::wstring(L"IPM.Appointment") + kTag + L"ipf.activity" + kTag;
  ASSERT_TRUE(Walk(pst, Tagged({L"Calendar", L"Journal", L"Notes"}), error, classes));
  // The new folder follows "Inbox", and its class comes from the first entry of the list. The
  // second entry goes to "Journal", and "Notes" finds the list used up.
  EXPECT_EQ(ContainerClasses(root), std::vector<std::wstring>({L"IPF.Note", L"IPF.Appointment"}));
  EXPECT_EQ(ContainerClasses(Subfolder(root, 2)), std::vector<std::wstring>({L"IPF.Journal"}));
  EXPECT_EQ(ContainerClasses(Subfolder(Subfolder(root, 2), 1)), std::vector<std::wstring>({L"IPF.Note"}));
}

TEST_F(PstFolderWalk, EmptyBlankAndUnclosedLevels) {
  CPstSession pst;
  Open(pst);
  std::wstring error;
  // An empty level stops the walk; the level before it is the target.
  ASSERT_TRUE(Walk(pst, std::wstring(L"A") + kTag + kTag + L"B" + kTag, error));
  EXPECT_EQ(BoundName(pst), L"A");
  // Without the closing tag the last level is not walked.
  ASSERT_TRUE(Walk(pst, std::wstring(L"A") + kTag + L"C", error));
  EXPECT_EQ(BoundName(pst), L"A");
  // Neither "B" behind the empty level nor the unclosed "C" was created under "A".
  EXPECT_TRUE(SubfolderNames(Subfolder(pst.RootFolder(), 1)).empty());

  // A level of blanks is created as "Unknown" and found under that name on the next run.
  for (int run = 0; run < 2; ++run) {
    // A new session on the same file has to find the folder by reading the store. "   " must turn
    // into "Unknown" before the lookup as well as before the creation, or the second run would add
    // another folder.
    CPstSession again;
    Open(again);
    ASSERT_TRUE(Walk(again, Tagged({L"A", L"   ", L"B"}), error)) << "run " << run << ": " << win::ToUtf8(error);
    EXPECT_EQ(BoundName(again), L"B");
  }
  // Read through the first session, which is still open and sees what the two later ones created.
  DispatchDriver a = Subfolder(pst.RootFolder(), 1);
  EXPECT_EQ(SubfolderNames(a), std::vector<std::wstring>({L"Unknown"}));
  EXPECT_EQ(SubfolderNames(Subfolder(a, 1)), std::vector<std::wstring>({L"B"}));
}

TEST_F(PstFolderWalk, StoreNameBindsTheRootAndAFailedLevelIsNamed) {
  CPstSession pst;
  Open(pst, L"My Export");
  std::wstring error;
  // A path made of the store's own name stands for the root and not for a folder of that name
  // below it.
  ASSERT_TRUE(Walk(pst, Tagged({L"My Export"}), error));
  EXPECT_EQ(BoundName(pst), pst.RootFolder().GetText(0));
  EXPECT_TRUE(SubfolderNames(pst.RootFolder()).empty()) << "nothing is created";

  // "A" does not exist yet, so the first creation fails. The message still names the whole path,
  // and the writer loses the root it was bound to by the walk before, so no item can land there by
  // mistake.
  Hooks().InjectFault(L"Folders.Add", 1, mapi::MAPI_E_NO_ACCESS);
  EXPECT_FALSE(Walk(pst, Tagged({L"A", L"B"}), error));
  EXPECT_EQ(error, L"Can't find \"A\\B\" Folder");
  EXPECT_EQ(BoundName(pst), L"(none)");
}

// An older library version would read names as 8-bit strings of the ANSI code
// page; a name outside it must still be found by the next run.
TEST_F(PstFolderWalk, NamesOutsideTheAnsiCodePageAreFoundAgain) {
  // Set before the sessions open. Major version 10 is below 11, where string tags are of the 8-bit
  // type; the check of MajorVersion below proves that the test really runs with it.
  Hooks().SetVersionText(L"10.0.0.1");
  const std::wstring name = L"Отчёты 日本";
  for (int run = 0; run < 2; ++run) {
    CPstSession pst;
    Open(pst);
    std::wstring error;
    ASSERT_TRUE(Walk(pst, Tagged({name, L"Sub"}), error)) << "run " << run << ": " << win::ToUtf8(error);
    EXPECT_EQ(pst.Writer().MajorVersion(), 10);
    // Still one folder after the second run; a name that came back with lost characters would have
    // led to a second one.
    EXPECT_EQ(SubfolderNames(pst.RootFolder()), std::vector<std::wstring>({name}));
  }
}

namespace {

class MailboxFolderWalk : public TargetStoreTest {
 protected:
  void SetUp() override {
    TargetStoreTest::SetUp();
    Tool("add-server ex1.corp.test");
    Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
  }
  void Logon(CTargetSession& target) {
    std::wstring error;
    ASSERT_TRUE(target.LogonExchange(5, L"ex1.corp.test", L"john", error)) << win::ToUtf8(error);
  }
};

}  // namespace

TEST_F(MailboxFolderWalk, OpensCreatesBindsTheRootAndReportsAFailedLevel) {
  CTargetSession target;
  Logon(target);
  std::wstring error;
  ASSERT_TRUE(target.OpenTargetFolder(Tagged({L"Imported", L"2024"}), std::wstring(L"IPM.Note") + kTag, error));
  EXPECT_EQ(target.GetExportWriter().m_folder.GetText(0), L"2024");
  EXPECT_EQ(target.GetExportWriter().m_store, nullptr) << "the store is held only during a walk";
  // The levels are counted rather than listed, so the test does not depend on which other folders
  // the mailbox root holds.
  const size_t levels = SubfolderNames(target.ExportRoot()).size();
  ASSERT_TRUE(target.OpenTargetFolder(Tagged({L"IMPORTED ", L"2024"}), L"", error));
  EXPECT_EQ(target.GetExportWriter().m_folder.GetText(0), L"2024");
  EXPECT_EQ(SubfolderNames(target.ExportRoot()).size(), levels) << "found, not created again";

  // With an empty name the path below would be a bare tag, an empty level instead of the store's
  // name.
  ASSERT_FALSE(target.GetStoreName().empty());
  ASSERT_TRUE(target.OpenTargetFolder(target.GetStoreName() + kTag, L"", error));
  EXPECT_EQ(target.GetExportWriter().m_folder.GetText(0), target.ExportRoot().GetText(0));

  // "Imported" is found, so the one injected fault hits the creation of "New".
  Hooks().InjectFault(L"Folders.Add", 1, mapi::MAPI_E_NO_ACCESS);
  // The check below wants the message at position 0, so no older text may stand in front of it.
  error.clear();
  EXPECT_FALSE(target.OpenTargetFolder(Tagged({L"Imported", L"New"}), L"", error));
  EXPECT_EQ(error.rfind(L"Error found to access \"Imported\\New\" Folder. Error: ", 0), 0u) << win::ToUtf8(error);
  EXPECT_NE(error.find(L"MAPI_E_NO_ACCESS"), std::wstring::npos) << win::ToUtf8(error);
  EXPECT_TRUE(target.GetExportWriter().m_folder.IsEmpty());

  // An open of an empty path answers false and leaves the text alone.
  error = L"before";
  EXPECT_FALSE(target.OpenTargetFolder(L"", L"", error));
  EXPECT_EQ(error, L"before");
}

// A found level opens by its entry ID (a second time with other flags), else
// by a scan of the collection by name.
TEST_F(PstFolderWalk, FoundLevelsOpenByEntryIdElseByName) {
  CPstSession pst;
  Open(pst);
  std::wstring error;
  ASSERT_TRUE(Walk(pst, Tagged({L"Projects"}), error));
  DispatchDriver folders = pst.RootFolder().GetObject(0x12);
  std::wstring entryId;
  // The search trims the blank in front of the name, while the scan by name further down does not.
  ASSERT_TRUE(FindSubfolderId(folders, pst.Writer(), L" projects", entryId));
  struct Case {
    const char* what;
    // How many opens by ID fail: with 0 the first one succeeds, with 1 the second one with its
    // other flags, and with 2 only the scan by name is left.
    int idFailures;
    const wchar_t* level;
    bool opened;
  } cases[] = {
      {"by entry ID", 0, L" projects", true},
      {"by entry ID, the second flags", 1, L" projects", true},
      {"by name, letter case aside", 2, L"PROJECTS", true},
      {"by name, which keeps its blanks", 2, L" projects", false},
  };
  // Outside a walk the writer holds no store, so the test lends it one. The pointer is taken back
  // below, before the last check, which needs a writer without a store.
  pst.Writer().m_store = &pst.StoreDriver();
  for (const Case& c : cases) {
    Hooks().InjectFault(L"Store.GetFolderFromID", c.idFailures, mapi::MAPI_E_NOT_FOUND);
    DispatchDriver folder;
    EXPECT_EQ(OpenSubfolder(pst.Writer(), entryId, c.level, folders, folder), c.opened) << c.what;
    EXPECT_EQ(folder.IsEmpty() ? L"" : folder.GetText(0), c.opened ? L"Projects" : L"") << c.what;
    // Faults that a case did not use up must not reach the next one.
    Hooks().ClearFaults();
  }
  pst.Writer().m_store = nullptr;
  DispatchDriver folder;
  EXPECT_TRUE(OpenSubfolder(pst.Writer(), entryId, L"projects", folders, folder)) << "without a store, by name";
}
