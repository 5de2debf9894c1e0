// Free space of the node database: blocks written and given up at random, over
// commits, checkpoints and a reopen. A block placed over one still in use shows
// as data that no longer reads back; space that is never used again shows as a
// file that keeps growing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "mapi/MapiError.h"
#include "mapi/pst/PstNdb.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

using namespace mapi::pst;

namespace {

TEST(PstNdb, FreedSpaceIsUsedAgainAndNeverOverALiveBlock) {
  win::testing::TestFolder temp;
  const std::string path = win::ToUtf8(temp.Path()) + "/space.pst";
  std::mt19937 random(7);
  std::map<uint64_t, std::string> live;
  uint64_t written = 0;
  auto file = NdbFile::Create(path);
  for (int round = 0; round < 24; ++round) {
    if (round == 12) {
      // Reopened, the maps are worked out from the trees: what is live stays taken.
      file.reset();
      file = NdbFile::Open(path);
    }
    for (int n = 0; n < 300; ++n) {
      // Sizes from a few bytes to a full block: small holes next to large ones.
      size_t size = n % 7 == 0 ? kMaxBlockData : 1 + random() % 3000;
      std::string data(size, char('a' + random() % 26));
      data[0] = char(round);
      written += size;
      live.emplace(file->WriteBlock(data), std::move(data));
    }
    for (auto it = live.begin(); it != live.end();) {
      if (random() % 10 < 6) {
        file->ReleaseBlock(it->first);
        it = live.erase(it);
      } else {
        ++it;
      }
    }
    file->Commit();
    file->Checkpoint();
    for (const auto& [bid, data] : live)
      ASSERT_EQ(file->ReadBlock(bid), data) << "round " << round << ", block " << bid;
  }
  uint64_t liveBytes = 0;
  for (const auto& [bid, data] : live) liveBytes += data.size();
  EXPECT_LT(file->FileSize(), written / 2) << liveBytes << " bytes live of " << written << " written";
  file.reset();
  file = NdbFile::Open(path);
  for (const auto& [bid, data] : live) ASSERT_EQ(file->ReadBlock(bid), data);
}

}  // namespace

namespace {

constexpr size_t kHeaderSize = 564;
constexpr size_t kHeaderCopy = 0x2000;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file as a power loss would leave it with its header torn, and the copy
// a checkpoint keeps as `copy`: only that is left to open it by.
std::unique_ptr<NdbFile> OpenByHeaderCopy(const std::string& path, const std::string& copy, const std::string& lost) {
  std::string image = FileBytes(path);
  image.replace(kHeaderCopy, kHeaderSize, copy);
  image[40] = char(image[40] ^ 0x5A);
  std::ofstream(lost, std::ios::binary | std::ios::trunc) << image;
  return NdbFile::Open(lost);
}

bool ReadsBack(NdbFile& file, const std::map<uint64_t, std::string>& blocks) {
  for (const auto& [bid, data] : blocks) {
    try {
      if (file.ReadBlock(bid) != data) return false;
    } catch (const mapi::MapiError&) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Checkpoints on a thread of their own while commits go on and use again what
// earlier ones gave up. Until a checkpoint is done, the disk may hold its
// header copy or the one before: a power loss at any moment must find a whole
// tree under either.
TEST(PstNdb, TheHeaderCopyStaysWholeWhileCheckpointsRunBesideCommits) {
  win::testing::TestFolder temp;
  const std::string path = win::ToUtf8(temp.Path()) + "/beside.pst";
  const std::string lost = win::ToUtf8(temp.Path()) + "/lost.pst";
  std::mt19937 random(11);
  std::map<uint64_t, std::string> live;
  struct Checkpointed {
    std::string copy;  // the header the checkpoint keeps a copy of
    std::map<uint64_t, std::string> blocks;
  };
  std::vector<Checkpointed> checkpoints;
  auto file = NdbFile::Create(path);
  auto checkpoint = [&](bool background) {
    file->Commit();
    checkpoints.push_back({FileBytes(path).substr(0, kHeaderSize), live});
    if (background)
      file->CheckpointInBackground();
    else
      file->Checkpoint();
  };
  checkpoint(false);
  for (int round = 0; round < 30; ++round) {
    for (int n = 0; n < 200; ++n) {
      std::string data(1 + random() % 3000, char('a' + random() % 26));
      data[0] = char(round);
      live.emplace(file->WriteBlock(data), std::move(data));
    }
    for (auto it = live.begin(); it != live.end();)
      it = random() % 10 < 6 ? (file->ReleaseBlock(it->first), live.erase(it)) : std::next(it);
    if (round % 3 == 0)
      checkpoint(true);
    else
      file->Commit();
    for (size_t back = 1; back <= std::min<size_t>(2, checkpoints.size()); ++back) {
      const Checkpointed& c = checkpoints[checkpoints.size() - back];
      auto copy = OpenByHeaderCopy(path, c.copy, lost);
      ASSERT_TRUE(ReadsBack(*copy, c.blocks)) << "round " << round << ": the copy of " << back
                                              << " checkpoint(s) back leads to a broken tree";
    }
  }
  checkpoint(false);
  file.reset();
  auto copy = OpenByHeaderCopy(path, checkpoints.back().copy, lost);
  EXPECT_TRUE(ReadsBack(*copy, live)) << "the last checkpoint's copy";
}

namespace {

// The disk as full: the file may not grow past its size now (writes past a
// size limit fail as those to a full disk do). Lifted when it goes.
class NoRoomToGrow {
 public:
  explicit NoRoomToGrow(const std::string& path) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &was_);
    rlimit full = was_;
    full.rlim_cur = rlim_t(std::filesystem::file_size(path));
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~NoRoomToGrow() { setrlimit(RLIMIT_FSIZE, &was_); }

 private:
  rlimit was_{};
};

}  // namespace

// A file that cannot grow still takes what fits in its own free space, also the
// space the last commit gave up (free once that commit is made durable). A
// write too large for it fails on its own, and the commits after it go on.
TEST(PstNdb, AFileThatCannotGrowUsesItsOwnFreeSpace) {
  win::testing::TestFolder temp;
  const std::string path = win::ToUtf8(temp.Path()) + "/full.pst";
  std::map<uint64_t, std::string> live;
  auto write = [&](NdbFile& file, int n) {
    std::string data(3000, char('a' + n % 26));
    data[0] = char(n);
    live.emplace(file.WriteBlock(data), std::move(data));
  };
  auto file = NdbFile::Create(path);
  for (int n = 0; n < 300; ++n) write(*file, n);
  file->Commit();
  file->Checkpoint();
  // Given up by a commit that is not durable yet: the room waits for a checkpoint.
  for (auto it = live.begin(); it != live.end();) it = it->first % 5 ? (file->ReleaseBlock(it->first), live.erase(it)) : std::next(it);
  file->Commit();
  {
    NoRoomToGrow full(path);
    const uint64_t size = std::filesystem::file_size(path);
    file->StartUndo();
    EXPECT_THROW(
        {
          for (int n = 0; n < 1000; ++n) file->WriteBlock(std::string(3000, 'x'));
        },
        mapi::MapiError);
    file->Undo();
    EXPECT_NO_THROW(file->Commit()) << "the commit after a write that did not fit";
    for (int n = 0; n < 150; ++n) ASSERT_NO_THROW(write(*file, 1000 + n)) << "block " << n;
    EXPECT_NO_THROW(file->Commit());
    EXPECT_EQ(std::filesystem::file_size(path), size);
    for (const auto& [bid, data] : live) ASSERT_EQ(file->ReadBlock(bid), data);
  }
  file->Close();
  file.reset();
  file = NdbFile::Open(path);
  for (const auto& [bid, data] : live) ASSERT_EQ(file->ReadBlock(bid), data);
}
