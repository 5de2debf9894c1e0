// Free space of the node database: blocks written and given up at random, over
// commits, checkpoints and a reopen. A block placed over one still in use shows
// as data that no longer reads back; space that is never used again shows as a
// file that keeps growing.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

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
