// Runs killed in the middle (kill -9 of a child process that runs the export)
// and continued by an incremental run: every source item is in the PST files
// exactly once, and the counters add up.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ExportRunFixture.h"
#include "com/ClassRegistry.h"
#include "engine/ExportSessionDialog.h"
#include "kit/UiScript.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

// The child's run, one "key=value" per line; folders as "folder=<path>\t<hierarchy>".
constexpr char kChildSpecVariable[] = "PELMARK_CHILD_RUN";
constexpr char kChildTest[] = "KilledRunChild.RunsTheExportItIsGiven";

struct ChildRun {
  std::wstring home;
  std::wstring programFolder;
  ExportRunOptions options;
};

void WriteChildSpec(const std::string& file, const ChildRun& run) {
  std::ofstream out(file, std::ios::binary);
  const ExportPstOptions& pst = run.options.pst;
  out << "home=" << Utf8(run.home) << "\nprogram=" << Utf8(run.programFolder) << "\ntarget=" << Utf8(pst.targetFolder)
      << "\nname=" << Utf8(pst.fileName) << "\nsplit=" << (pst.splitOn ? pst.splitBytes : 0)
      << "\nincremental=" << pst.incremental << "\n";
  for (const ST_EML_ITEM_FOLDER_INFO& folder : run.options.folders)
    out << "folder=" << Utf8(folder.folderPath) << "\t" << Utf8(folder.hierarchy) << "\n";
}

ChildRun ReadChildSpec(const std::string& file) {
  ChildRun run;
  run.options.exportType = EXPORT_TYPE_PST;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    ExportPstOptions& pst = run.options.pst;
    if (key == "home") run.home = win::FromUtf8(value);
    if (key == "program") run.programFolder = win::FromUtf8(value);
    if (key == "target") pst.targetFolder = win::FromUtf8(value);
    if (key == "name") pst.fileName = win::FromUtf8(value);
    if (key == "split") {
      pst.splitBytes = std::stoll(value);
      pst.splitOn = pst.splitBytes > 0;
    }
    if (key == "incremental") pst.incremental = value == "1";
    if (key == "folder") {
      ST_EML_ITEM_FOLDER_INFO folder;
      const size_t tab = value.find('\t');
      folder.folderPath = win::FromUtf8(value.substr(0, tab));
      folder.hierarchy = win::FromUtf8(value.substr(tab + 1));
      run.options.folders.push_back(folder);
    }
  }
  return run;
}

// A header text as written: one Q-encoded word (the corpus writes its subjects so), or plain.
std::string DecodedWord(const std::string& text) {
  const std::string start = "=?utf-8?Q?";
  if (text.rfind(start, 0) != 0 || text.size() < start.size() + 2) return text;
  const std::string word = text.substr(start.size(), text.size() - start.size() - 2);
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '_') {
      out += ' ';
    } else if (word[i] == '=' && i + 2 < word.size()) {
      out += char(std::stoi(word.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

// What readpst finds in the PST files: the subjects of their messages, each
// as often as it is there.
std::map<std::string, int> SubjectsThatReadpstFinds(const std::vector<std::wstring>& parts, const std::string& out) {
  std::map<std::string, int> subjects;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string folder = out + "/" + std::to_string(i);
    fs::create_directories(folder);
    const std::string command = "readpst -j 0 -D -S -q -o '" + folder + "' '" + Utf8(parts[i]) + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) continue;
    std::string printed;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) printed.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << printed;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("Subject: ", 0) != 0) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ++subjects[DecodedWord(line.substr(9))];
        break;
      }
    }
  }
  return subjects;
}

}  // namespace

// The child side: this program started again by KillChildRun, with the run in
// its environment. Without it there is nothing to do.
TEST(KilledRunChild, RunsTheExportItIsGiven) {
  const char* spec = std::getenv(kChildSpecVariable);
  if (spec == nullptr) GTEST_SKIP() << "started only by the tests that kill a run";
  const ChildRun run = ReadChildSpec(spec);
  std::wstring error;
  ASSERT_TRUE(com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) << Utf8(error);
  mapi::MapiHooks* hooks = mapi::FindMapiHooks(MAPI_LIBRARY_PATH);
  ASSERT_NE(hooks, nullptr);
  hooks->SetHome(run.home);
  win::testing::ProgramFolderScope programFolder(run.programFolder);
  kit::UiScript ui;
  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  ExportRunHost host;
  host.control = std::make_shared<ExportRunControl>();
  ASSERT_TRUE(StartExportRun(run.options, host));
  host.control->WaitFinished(120000);
  g_exportSummary = nullptr;
}

namespace {

class KilledRunTest : public ExportRunTest {
 protected:
  // No source and an empty target folder: each case of a table starts anew.
  void StartOver() {
    fs::remove_all(Utf8(Source()));
    fs::remove_all(Utf8(TargetFolder()));
    fs::create_directories(Utf8(TargetFolder()));
  }

  // Runs `options` in a child process whose item log stops at its write
  // numbered `stallAt`, and kills the child there with SIGKILL. With `stallAt`
  // 0 the child is killed wherever it is after `killAfter`.
  void KillChildRun(const ExportRunOptions& options, int stallAt,
                    std::chrono::seconds killAfter = std::chrono::seconds(0)) {
    win::testing::TestFolder program;
    fs::copy_file(DBM_STALLING_LIBRARY_PATH, program.NativePath() + "/" + win::ToUtf8(dbm::kLibraryFileName));
    const std::string spec = program.NativePath() + "/child-run.txt";
    const std::string mark = program.NativePath() + "/stalled";
    WriteChildSpec(spec, ChildRun{HomePath(), program.Path(), options});

    std::vector<std::string> variables = {std::string(kChildSpecVariable) + "=" + spec,
                                          std::string("PELMARK_REAL_DBM=") + DBM_LIBRARY_PATH,
                                          "PELMARK_STALL_AT_WRITE=" + std::to_string(stallAt),
                                          "PELMARK_STALL_MARK=" + mark};
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("GTEST_", 0) != 0) environment.push_back(*e);
    }
    environment.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + kChildTest;
    char* arguments[] = {self.data(), filter.data(), nullptr};
    // The child's own test report is of no interest here; its errors are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);

    const auto deadline = std::chrono::steady_clock::now() + (stallAt ? std::chrono::seconds(60) : killAfter);
    int status = 0;
    bool ended = false;
    while ((stallAt == 0 || !fs::exists(mark)) && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
      kill(child, SIGKILL);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_FALSE(ended) << "the child run ended before it was killed (write " << stallAt << "), status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }

  StoredFolders ReadAllParts() {
    std::vector<StoredFolders> stored;
    for (const std::wstring& part : PstFiles(TargetFolder())) stored.push_back(ReadPst(part));
    return Merge(stored);
  }
};

}  // namespace

// Killed before an item's save and killed right after it, before the log
// row that tells of it: the incremental run that follows exports exactly
// what the file lacks.
TEST_F(KilledRunTest, AnItemSavedByAKilledRunIsNotWrittenAgain) {
  // An item's pending row is a write of its own, made before its save; the
  // saved marks wait to go in together, so the items saved before either
  // write are known to the log by their pending rows alone.
  for (int stallAt : {7, 8}) {
    SCOPED_TRACE("killed at write " + std::to_string(stallAt));
    StartOver();
    const std::vector<TestFolderSpec> corpus = MakeCorpus(3);
    ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
    options.pst.incremental = true;
    KillChildRun(options, stallAt);
    if (HasFatalFailure()) return;
    const size_t before = CountItems(ReadAllParts());
    ASSERT_GT(before, 0u);
    ASSERT_LT(before, 9u);

    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    const StoredFolders stored = ReadAllParts();
    ExpectCorpusIn(stored, corpus);
    ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));
    EXPECT_EQ(size_t(m_summary.GetExported()), 9 - before);
  }
}

// Folders large enough that the saves fall behind the reads, so that the
// pending rows of many items go into the log together, in parts that fill
// every few dozen items (rows written before a part fills name the part
// before): a run killed at one of the log's writes and continued leaves every
// item in the files once.
TEST_F(KilledRunTest, ItemsWhosePendingRowsWentInTogetherEndOnceAfterAKill) {
  for (int stallAt : {2, 5}) {
    SCOPED_TRACE("killed at write " + std::to_string(stallAt));
    StartOver();
    const std::vector<TestFolderSpec> corpus = MakeCorpus(60);
    ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
    options.pst.incremental = true;
    options.pst.splitOn = true;
    options.pst.splitBytes = 150000;
    KillChildRun(options, stallAt);
    if (HasFatalFailure()) return;
    const size_t before = CountItems(ReadAllParts());
    ASSERT_LT(before, 180u);

    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    const StoredFolders stored = ReadAllParts();
    ExpectCorpusIn(stored, corpus);
    EXPECT_EQ(CountItems(stored), 180u);
    EXPECT_EQ(size_t(m_summary.GetExported()), 180 - before);
  }
}

// A corpus exported into a PST split into parts: a run stopped by the user,
// one killed in the middle under the name typed without ".pst", and one that
// continues to the end. readpst finds every item once.
TEST_F(KilledRunTest, StoppedKilledAndContinuedRunsLeaveEveryItemOnce) {
  std::vector<TestFolderSpec> corpus = {
      {Source() + L"/Inbox", L"Inbox", {}},
      {Source() + L"/Inbox/Projects", L"Inbox\\Projects", {}},
      {Source() + L"/Archive", L"Archive\\2025", {}},
  };
  for (size_t f = 0; f < corpus.size(); ++f) {
    fs::create_directories(Utf8(corpus[f].path));
    for (int i = 1; i <= 8; ++i) {
      const std::wstring n = std::to_wstring(f + 1) + L"x" + std::to_wstring(i);
      TestMail mail{L"Mail " + n + L".eml", L"Report " + n, "sender" + Utf8(n) + "@example.com",
                    i % 3 == 0 ? L"Figures " + n + L".txt" : L""};
      WriteMail(corpus[f].path, mail);
      corpus[f].mails.push_back(mail);
    }
  }
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;
  options.pst.splitOn = true;
  options.pst.splitBytes = 60000;

  // Stopped by the user during the first folder.
  int items = 0;
  m_progress->onItem = [&](int) {
    if (++items == 5) m_control->SetStopState(STOP_STATE_STOP);
  };
  ASSERT_TRUE(Run(options));
  m_progress->onItem = nullptr;
  const size_t afterStop = CountItems(ReadAllParts());
  ASSERT_GT(afterStop, 0u);

  // Killed after a save, before its log row, with the name typed without ".pst".
  options.pst.fileName = L"Export";
  KillChildRun(options, 12);
  ASSERT_FALSE(HasFatalFailure());
  const size_t afterKill = CountItems(ReadAllParts());
  ASSERT_GT(afterKill, afterStop);
  ASSERT_LT(afterKill, 24u);

  // Continued to the end.
  options.pst.fileName = L"Export.pst";
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  const std::vector<std::wstring> parts = PstFiles(TargetFolder());
  EXPECT_GE(parts.size(), 3u);
  ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));
  EXPECT_EQ(m_summary.GetProcessed(), 24);
  EXPECT_EQ(size_t(m_summary.GetExported()), 24 - afterKill);
  int filtered = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) {
    EXPECT_EQ(report.failed, 0) << Utf8(report.source);
    filtered += report.filtered;
  }
  EXPECT_EQ(size_t(filtered), afterKill);

  const std::map<std::string, int> found = SubjectsThatReadpstFinds(parts, Temp().NativePath() + "/readpst");
  size_t total = 0;
  for (const TestFolderSpec& folder : corpus) {
    for (const TestMail& mail : folder.mails) {
      auto at = found.find(Utf8(mail.subject));
      EXPECT_EQ(at == found.end() ? 0 : at->second, 1) << Utf8(mail.subject);
    }
  }
  for (const auto& [subject, count] : found) total += size_t(count);
  EXPECT_EQ(total, 24u) << "readpst finds nothing else";
}

// An archive of the size users export (PELMARK_KILLED_RUN_AT_SCALE items, say
// 100000, most of them in one folder), killed wherever it is after a while and
// continued: every item is in the PST once. It takes minutes, so it runs only
// on request.
TEST_F(KilledRunTest, AnArchiveKilledMidwayAndContinuedHasEveryItemOnce) {
  const char* scale = std::getenv("PELMARK_KILLED_RUN_AT_SCALE");
  if (scale == nullptr) GTEST_SKIP() << "runs with PELMARK_KILLED_RUN_AT_SCALE=<items>";
  const int items = std::max(100, std::atoi(scale));
  std::vector<TestFolderSpec> corpus = {
      {Source() + L"/Inbox", L"Inbox", {}},
      {Source() + L"/Archive", L"Archive\\2025", {}},
  };
  for (TestFolderSpec& folder : corpus) fs::create_directories(Utf8(folder.path));
  AddMails(corpus[0], items * 7 / 10, L"Mail");
  AddMails(corpus[1], items - items * 7 / 10, L"Mail");
  ExportRunOptions options = Options(EXPORT_TYPE_PST, corpus);
  options.pst.incremental = true;

  // Inside the first folder, however fast the machine exports.
  KillChildRun(options, 0, std::chrono::seconds(std::max(1, items / 10000)));
  ASSERT_FALSE(HasFatalFailure());
  const size_t afterKill = CountItems(ReadAllParts());
  RecordProperty("in_file_when_killed", int(afterKill));
  ASSERT_GT(afterKill, 0u);
  ASSERT_LT(afterKill, size_t(items));

  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  EXPECT_EQ(m_summary.GetProcessed(), items);
  EXPECT_EQ(size_t(m_summary.GetExported()), size_t(items) - afterKill);
  const StoredFolders stored = ReadAllParts();
  ExpectCorpusIn(stored, corpus);
  ExpectCountsAgree(corpus, size_t(m_summary.GetExported()));

  const std::map<std::string, int> found =
      SubjectsThatReadpstFinds(PstFiles(TargetFolder()), Temp().NativePath() + "/readpst");
  size_t total = 0, once = 0;
  for (const auto& [subject, count] : found) {
    total += size_t(count);
    once += count == 1;
  }
  EXPECT_EQ(total, size_t(items));
  EXPECT_EQ(once, size_t(items)) << "some subjects are in the file more than once";
}
