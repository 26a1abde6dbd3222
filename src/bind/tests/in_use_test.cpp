#include "bind/in_use.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace libsorn::bind {
namespace {

const char kWhat[] = "array";

bool Refused(const void* first, std::size_t bytes, std::uint64_t own_since = kNoOwnMarks) {
  try {
    RefuseWhileInUse(first, bytes, kWhat, own_since);
    return false;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot change the array while a call that reads it is in progress");
    return true;
  }
}

TEST(InUse, AWriteIsRefusedWhereAMarkOverlapsIt) {
  char block[64];
  EXPECT_FALSE(Refused(block, sizeof block));
  {
    const InUse mark(block + 16, 16);
    EXPECT_TRUE(Refused(block, sizeof block));
    EXPECT_TRUE(Refused(block + 31, 1));
    EXPECT_FALSE(Refused(block, 16));       // ends where the mark begins
    EXPECT_FALSE(Refused(block + 32, 8));   // begins where it ends
    const InUse empty(block, 0);            // an empty block marks nothing
    EXPECT_FALSE(Refused(block, 16));
  }
  EXPECT_FALSE(Refused(block, sizeof block));
}

TEST(InUse, TheWritersOwnMarksDoNotCountOthersDo) {
  char block[8];
  const InUse outer(block, sizeof block);  // a call in progress
  const std::uint64_t since = NextMarkSerial();
  const InUse own(block, sizeof block);  // the writer reads what it writes
  EXPECT_TRUE(Refused(block, sizeof block, since));
  {
    // Without the outer mark only the writer's own is left.
    char other[8];
    const std::uint64_t since_other = NextMarkSerial();
    const InUse mine(other, sizeof other);
    EXPECT_FALSE(Refused(other, sizeof other, since_other));
    EXPECT_TRUE(Refused(other, sizeof other));
  }
}

TEST(InUse, AnotherThreadsMarkIsNeverTheWritersOwn) {
  // (The marks are guarded by the interpreter lock in the module; here the
  // threads take turns.)
  char block[8];
  std::uint64_t since = 0;
  {
    std::optional<InUse> foreign;
    std::thread([&] { foreign.emplace(block, sizeof block); }).join();
    since = 0;  // every mark of this thread would count as its own
    EXPECT_TRUE(Refused(block, sizeof block, since));
    std::thread([&] { foreign.reset(); }).join();
  }
  EXPECT_FALSE(Refused(block, sizeof block, since));
}

TEST(InUse, MarksGoInAnyOrder) {
  char a[4], b[4];
  std::optional<InUse> first(std::in_place, a, sizeof a);
  std::optional<InUse> second(std::in_place, b, sizeof b);
  first.reset();
  EXPECT_FALSE(Refused(a, sizeof a));
  EXPECT_TRUE(Refused(b, sizeof b));
  InUse moved = std::move(*second);
  second.reset();
  EXPECT_TRUE(Refused(b, sizeof b));
}

TEST(InUse, AStandingMarkRefusesEveryWriterWithItsSentence) {
  char block[8];
  const auto sentence = [&](std::uint64_t own_since) -> std::string {
    try {
      RefuseWhileInUse(block, sizeof block, kWhat, own_since);
      return "";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  };
  {
    const InUse standing = InUse::Standing(block + 4, 4, "refused for good");
    const InUse call(block, sizeof block);  // the writer's own, and another one's
    EXPECT_EQ(sentence(0), "refused for good");
    EXPECT_EQ(sentence(kNoOwnMarks), "refused for good");
    EXPECT_TRUE(MarkedByOthers(block, 4));
  }
  {
    const InUse standing = InUse::Standing(block, sizeof block);
    EXPECT_EQ(sentence(0), "cannot change the array while a call that reads it is in progress");
  }
  EXPECT_EQ(sentence(kNoOwnMarks), "");
}

int g_releases = 0;
bool g_released_block_free = false;
char g_block[8];

TEST(InUse, TheReleaseHookRunsAfterEachReleaseWhileSet) {
  SetReleaseHook([]() noexcept {
    ++g_releases;
    g_released_block_free = !MarkedByOthers(g_block, sizeof g_block);
  });
  {
    std::optional<InUse> mark(std::in_place, g_block, sizeof g_block);
    InUse empty;  // no mark: nothing released
    mark.reset();
    EXPECT_EQ(g_releases, 1);
    EXPECT_TRUE(g_released_block_free);  // after the mark has gone
  }
  EXPECT_EQ(g_releases, 1);
  SetReleaseHook(nullptr);
  { const InUse mark(g_block, sizeof g_block); }
  EXPECT_EQ(g_releases, 1);
}

}  // namespace
}  // namespace libsorn::bind
