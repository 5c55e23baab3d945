// The search index's postings store and the threads that fill it: whatever the bound on its memory
// (runs spilled to temporary files or none, more runs than one merge takes) and however many shards
// take the entries, and whether they come word by word or a few entries' words at once, every word
// comes back once, in byte order, with exactly the entries that gave it, the same by finish and by
// finish_group, and no file is left in the folder; a folder where no temporary file can be made
// fails the store; a group of a few entries' words holds each word once, however far words agree;
// and the threads work every block handed over, in order within each shard.
#include "pages/search_postings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pages/search_workers.h"
#include "tests/support/scratch_dir.h"

namespace {

using word_map = std::map<std::string, std::vector<std::uint32_t>>;

// The words of entry e: a few common ones, one of its own, and a word given twice.
std::vector<std::string> words_of(std::uint32_t e) {
  std::vector<std::string> words = {"the", "doom" + std::to_string(e % 7), "z" + std::to_string(e)};
  if (e % 3 == 0) words.push_back("the");
  if (e % 5 == 0) words.push_back("a" + std::to_string(e % 11));
  words.push_back("doom" + std::to_string(e % 7));
  return words;
}

word_map brute_force(std::uint32_t entries) {
  word_map expected;
  for (std::uint32_t e = 0; e < entries; ++e) {
    for (const std::string& w : words_of(e)) {
      auto& list = expected[w];
      if (list.empty() || list.back() != e) list.push_back(e);
    }
  }
  return expected;
}

// Fills a store, the entries dealt to the shards in runs of `run` entries, round by round: word by
// word, or each run's words gathered in one group (one group kept for all, as its users do).
void fill(posting_store& store, std::uint32_t entries, std::uint32_t run, bool grouped) {
  posting_group group;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t shard = (e / run) % store.shards();
    for (const std::string& w : words_of(e)) {
      if (grouped) {
        group.add(w, e);
      } else {
        ASSERT_TRUE(store.add(shard, w, e));
      }
    }
    if (grouped && (e % run == run - 1 || e + 1 == entries)) {
      ASSERT_TRUE(store.add_group(shard, group));
      group.clear();
    }
  }
  for (std::size_t s = 0; s < store.shards(); ++s) store.end_shard(s);
}

TEST(search_postings, every_word_back_in_order_with_its_entries_whatever_the_bound_and_shards) {
  struct store_case {
    std::size_t memory;
    std::size_t shards;
    std::size_t least_runs;  // written in all, merged runs included
    std::size_t most_runs;
  };
  const std::vector<store_case> cases = {
      {64u << 20, 1, 0, 0}, {64u << 20, 3, 0, 0}, {4096, 1, 2, 64},        {4096, 3, 6, 400},
      {9000, 5, 5, 400},    {600, 1, 65, 2000},   {1500, 2, 2 * 65, 2000},
  };
  const std::uint32_t entries = 3000;
  const word_map expected = brute_force(entries);
  const test_support::scratch_dir folder;
  for (const store_case& c : cases) {
    for (int way = 0; way < 4; ++way) {
      const bool by_group = way % 2 == 1;
      const bool grouped = way >= 2;
      SCOPED_TRACE(grouped ? "added in groups" : "added word by word");
      auto store = make_posting_store(c.memory, c.shards, folder.path());
      fill(*store, entries, grouped ? 97 : 7, grouped);
      EXPECT_GE(store->runs(), c.least_runs) << c.memory << " " << c.shards;
      EXPECT_LE(store->runs(), c.most_runs) << c.memory << " " << c.shards;
      EXPECT_EQ(store->run_bytes() > 0, c.least_runs > 0) << c.memory << " " << c.shards;
      word_map got;
      std::string last;
      const auto take = [&](std::string_view word, std::vector<std::uint32_t>& list,
                            bool ascending) {
        EXPECT_TRUE(got.empty() || std::string(word) > last) << word;
        last = std::string(word);
        if (ascending) {
          EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << word;
        }
        std::sort(list.begin(), list.end());
        got[std::string(word)] = list;
      };
      if (by_group) {
        for (int first = 0; first < 256; ++first) {
          ASSERT_TRUE(store->finish_group(static_cast<unsigned char>(first), take));
        }
      } else {
        ASSERT_TRUE(store->finish(take));
      }
      EXPECT_EQ(got, expected) << c.memory << " " << c.shards << (by_group ? " by group" : "");
      EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    }
  }
}

// A group's words as it holds them: each word with the entries that gave it.
word_map group_words(const posting_group& group) {
  word_map words;
  for (const posting_group::word& w : group.words()) {
    std::vector<std::uint32_t>& list = words[std::string(group.text(w))];
    EXPECT_TRUE(list.empty()) << group.text(w) << " held twice";
    for (std::uint32_t l = w.first; l != posting_group::none; l = group.links()[l].next) {
      list.push_back(group.links()[l].entry);
    }
  }
  return words;
}

TEST(search_postings, a_group_holds_each_word_once_however_far_words_agree) {
  // Words that agree up to their last byte, around the eight bytes compared at once, and words of
  // every length up to twenty; then so many of them that the group grows, and again once cleared.
  std::vector<std::string> alike = {"ab",
                                    "abc",
                                    "abcdefg",
                                    "abcdefgh",
                                    "abcdefgi",
                                    "abcdefghi",
                                    "abcdefghj",
                                    "abcdefghij",
                                    "abcdefghik",
                                    "bbcdefghij",
                                    "abcdefghijklmnop",
                                    "abcdefghijklmnoq",
                                    "abcdefghijklmnopq"};
  for (std::size_t n = 1; n <= 20; ++n) alike.push_back(std::string(n, 'x'));
  std::vector<std::string> many;
  // So many words of one beginning and length that some have the same hash.
  for (int i = 0; i < 200000; ++i) many.push_back("abcdefgh" + std::to_string(1000000 + i));
  posting_group group;
  for (const std::vector<std::string>* words : {&alike, &many, &alike}) {
    group.clear();
    word_map expected;
    for (std::uint32_t e = 0; e < 5; ++e) {
      for (std::size_t i = 0; i < words->size(); ++i) {
        if ((i + e) % 3 == 0) continue;
        const std::string& w = (*words)[i];
        group.add(w, e);
        group.add(w, e);
        std::vector<std::uint32_t>& list = expected[w];
        if (list.empty() || list.back() != e) list.push_back(e);
      }
    }
    EXPECT_EQ(group_words(group), expected);
    EXPECT_EQ(group.words().size(), expected.size());
  }
}

TEST(search_postings, a_folder_without_room_for_runs_fails_the_store) {
  auto store = make_posting_store(600, 1, "/nonexistent/folder");
  bool added = true;
  for (std::uint32_t e = 0; e < 100 && added; ++e) {
    for (const std::string& w : words_of(e)) added = store->add(0, w, e) && added;
  }
  EXPECT_FALSE(added);
  store->end_shard(0);
  EXPECT_FALSE(store->finish([](std::string_view, std::vector<std::uint32_t>&, bool) {}));
  EXPECT_FALSE(
      store->finish_group('d', [](std::string_view, std::vector<std::uint32_t>&, bool) {}));
}

TEST(search_workers, every_block_is_worked_once_each_shard_in_the_order_handed_over) {
  for (std::size_t threads : {1, 3}) {
    std::mutex mutex;
    std::vector<std::vector<std::uint32_t>> seen;
    std::set<std::size_t> ended;
    {
      search_workers workers(
          threads,
          [&](const search_block& block, std::size_t shard, search_failure&) {
            std::lock_guard<std::mutex> lock(mutex);
            if (seen.size() <= shard) seen.resize(shard + 1);
            seen[shard].push_back(block.number);
            return true;
          },
          [&](std::size_t shard) {
            std::lock_guard<std::mutex> lock(mutex);
            ended.insert(shard);
          });
      search_batch batch;
      for (std::uint32_t b = 0; b < 101; ++b) {
        if (batch.used == batch.blocks.size()) batch.blocks.emplace_back();
        batch.blocks[batch.used++].number = b;
        if (batch.used == search_workers::batch_blocks) {
          ASSERT_TRUE(workers.hand_over(batch));
        }
      }
      ASSERT_TRUE(workers.hand_over(batch));
      ASSERT_TRUE(workers.finish());
      EXPECT_EQ(ended.size(), workers.shards());
    }
    std::vector<std::uint32_t> all;
    for (const auto& shard : seen) {
      EXPECT_TRUE(std::is_sorted(shard.begin(), shard.end()));
      all.insert(all.end(), shard.begin(), shard.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 101u) << threads;
    for (std::uint32_t b = 0; b < 101; ++b) EXPECT_EQ(all[b], b);
  }
}

TEST(search_workers, a_failed_block_stops_the_work_and_says_why) {
  search_workers workers(
      2,
      [](const search_block& block, std::size_t, search_failure& failure) {
        if (block.number != 5) return true;
        failure = search_failure{"ERROR: could not open %s\n", "e5.js"};
        return false;
      },
      [](std::size_t) {});
  search_batch batch;
  bool handed = true;
  for (std::uint32_t b = 0; b < 400 && handed; ++b) {
    if (batch.used == batch.blocks.size()) batch.blocks.emplace_back();
    batch.blocks[batch.used++].number = b;
    if (batch.used == search_workers::batch_blocks) handed = workers.hand_over(batch);
  }
  EXPECT_FALSE(workers.finish());
  EXPECT_EQ(workers.failure().path, "e5.js");
  EXPECT_STREQ(workers.failure().format, "ERROR: could not open %s\n");
}

}  // namespace
