// The journal of the value caches: a reader that follows it sees every key written or removed
// since its last look, once, and is sent back to a whole walk when the journal no longer holds
// what it missed.
#include "tsw_subs/journaled_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tsw_subs {
namespace {

using Seen = std::vector<std::pair<std::string, std::optional<int>>>;

std::optional<Seen> follow(const JournaledMap<int>& map, JournalCursor& cursor) {
  Seen seen;
  const bool ok = map.follow(cursor, [&](const std::string& key, const int* value) {
    seen.emplace_back(key, value ? std::optional<int>(*value) : std::nullopt);
  });
  if (!ok) return std::nullopt;
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST(JournaledMap, FollowSeesWhatChangedSinceTheLastLookOnly) {
  JournaledMap<int> map(4);
  map.insert("a", 1);
  map.insert("b", 2);
  JournalCursor cursor;
  EXPECT_FALSE(follow(map, cursor)) << "a cursor that never walked";
  std::size_t walked = 0;
  map.walk(cursor, [&](const std::string&, int) { ++walked; });
  EXPECT_EQ(walked, 2u);
  EXPECT_EQ(follow(map, cursor), Seen{});

  map.insert("a", 10);
  map.insert("a", 11);
  map.insert("c", 3);
  map.remove("b");
  map.remove("nothing");
  EXPECT_EQ(follow(map, cursor), (Seen{{"a", 11}, {"b", std::nullopt}, {"c", 3}}));
  EXPECT_EQ(follow(map, cursor), Seen{});

  map.insert("b", 4);
  EXPECT_EQ(follow(map, cursor), (Seen{{"b", 4}}));
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.keys().size(), 3u);
  EXPECT_FALSE(map.get("nothing"));
}

TEST(JournaledMap, KeysWrittenOverAndOverAreFollowedOnceAtTheirLastValue) {
  JournaledMap<int> map(1);
  JournalCursor cursor;
  map.walk(cursor, [](const std::string&, int) {});
  // Far more writes than keys: the outdated ones are dropped on the way.
  for (int i = 0; i < 1000; ++i) {
    map.insert("a", i);
    map.insert("b", -i);
  }
  EXPECT_EQ(follow(map, cursor), (Seen{{"a", 999}, {"b", -999}}));

  // Removal marks purged between rewrites leave no write behind that names them.
  for (int i = 0; i < 200; ++i) map.insert("k" + std::to_string(i), i);
  for (int i = 0; i < 200; ++i) map.remove("k" + std::to_string(i));
  EXPECT_FALSE(follow(map, cursor));
  map.walk(cursor, [](const std::string&, int) {});
  for (int i = 0; i < 1000; ++i) map.insert("a", i);
  map.remove("b");
  EXPECT_EQ(follow(map, cursor), (Seen{{"a", 999}, {"b", std::nullopt}}));
  EXPECT_EQ(map.keys(), std::vector<std::string>{"a"});
}

TEST(JournaledMap, AWriteOfTheSameValueIsNeitherMadeNorFollowed) {
  JournaledMap<int> map(2);
  const auto same = [](int held, int value) { return held == value; };
  auto first = map.insert_if_changed("a", 1, same);
  EXPECT_TRUE(first.written);
  EXPECT_FALSE(first.previous);
  JournalCursor cursor;
  map.walk(cursor, [](const std::string&, int) {});

  EXPECT_FALSE(map.insert_if_changed("a", 1, same).written);
  EXPECT_EQ(follow(map, cursor), Seen{});

  auto changed = map.insert_if_changed("a", 2, same);
  EXPECT_TRUE(changed.written);
  EXPECT_EQ(changed.previous, 1);
  map.remove("a");
  // A removed key holds no value to be the same as.
  EXPECT_TRUE(map.insert_if_changed("a", 2, same).written);
  EXPECT_EQ(follow(map, cursor), (Seen{{"a", 2}}));
  EXPECT_EQ(map.get("a"), 2);
  EXPECT_EQ(map.size(), 1u);
}

TEST(JournaledMap, ACursorBehindAClearOrAPurgeOrOfAnotherMapIsRefused) {
  JournaledMap<int> map(2);
  map.insert("a", 1);
  JournalCursor cursor;
  map.walk(cursor, [](const std::string&, int) {});
  map.clear();
  map.insert("b", 2);
  EXPECT_FALSE(follow(map, cursor));

  map.walk(cursor, [](const std::string&, int) {});
  // More removal marks than live keys are dropped, and with them what a reader missed.
  for (int i = 0; i < 200; ++i) map.insert("k" + std::to_string(i), i);
  for (int i = 0; i < 200; ++i) map.remove("k" + std::to_string(i));
  EXPECT_FALSE(follow(map, cursor));
  EXPECT_EQ(map.size(), 1u);
  EXPECT_FALSE(map.contains("k0"));

  JournaledMap<int> other(2);
  map.walk(cursor, [](const std::string&, int) {});
  EXPECT_FALSE(follow(other, cursor));
  EXPECT_EQ(follow(map, cursor), Seen{});
}

}  // namespace
}  // namespace tsw_subs
