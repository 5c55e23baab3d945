// The postings of the search index: for every word, the numbers of the entries that hold it.
//
// The index builder hands each entry's words to a posting_store as the entries are numbered (a
// block's words gathered in a posting_group, each word with all the block's entries that hold it),
// and takes them back at the end word by word in byte order, each word with its entry numbers. The
// store is split in shards, one for each thread that adds words: a shard takes its entries in
// ascending order, each entry's words in one shard. Each shard keeps its words in memory up to its
// part of the bound; past it, what it holds goes as a run sorted by word to the shard's bounded
// sort (spill/sorter.h), in nameless temporary files in the folder given, and the runs of every
// shard are merged at the end. Whatever the bound, what comes back is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The words of a few entries (a block's), gathered so that the store looks each word up once for
// all of them: add takes the entries in ascending order, and an entry that gives a word again is
// taken once. Kept and cleared by its user, so that its memory serves block after block.
class posting_group {
 public:
  posting_group();
  void add(std::string_view word, std::uint32_t entry);
  void clear();

  struct word {
    std::uint64_t head;  // its first eight bytes, zero past its end
    std::uint32_t hash;
    std::uint32_t text_at;
    std::uint32_t text_size;
    std::uint32_t slot;
    std::uint32_t first;  // in links, the word's first entry
    std::uint32_t last;   // and its last
  };
  struct link {
    std::uint32_t entry;
    std::uint32_t next;  // the next entry of the same word, or none
  };
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  // In the order they came first.
  const std::vector<word>& words() const { return words_; }
  const std::vector<link>& links() const { return links_; }
  std::string_view text(const word& w) const {
    return std::string_view(text_.data() + w.text_at, w.text_size);
  }

 private:
  void grow();

  std::vector<word> words_;
  std::vector<link> links_;
  std::string text_;
  std::vector<std::uint32_t> slots_;  // words_ index + 1, or 0
};

class posting_store {
 public:
  virtual ~posting_store() = default;
  // A word of an entry, into a shard (below shards()). One thread at a time uses a shard, and the
  // shards may be used at once by threads of their own; a shard's entries come in ascending order,
  // and a word given again for the same entry is taken once. False when a run could not be written
  // to its temporary file.
  virtual bool add(std::size_t shard, std::string_view word, std::uint32_t entry) = 0;
  // The words of a group, as add takes them one by one, with entries above those the shard has
  // taken before; the group is left as it was.
  virtual bool add_group(std::size_t shard, const posting_group& group) = 0;
  // The shard takes no more words: it readies what it holds for the merge, on its own thread.
  virtual void end_shard(std::size_t shard) = 0;
  // Ends the input and calls each(word, entries) for every word in byte order, on one thread once
  // every shard has ended. The entries are each word's, each once: ascending within each shard's
  // share, the shards' shares one after the other, so ascending when one shard held the word
  // (ascending says so). The visitor may reorder them. False, after stopping, when a temporary
  // file could not be written or read.
  using word_visitor = std::function<void(std::string_view word,
                                          std::vector<std::uint32_t>& entries, bool ascending)>;
  virtual bool finish(const word_visitor& each) = 0;
  // The same for the words that begin with byte first alone, once every shard has ended; calls
  // for different bytes may run at once on threads of their own.
  virtual bool finish_group(unsigned char first, const word_visitor& each) = 0;
  virtual std::size_t shards() const = 0;
  // Runs written to temporary files so far, and their bytes.
  virtual std::size_t runs() const = 0;
  virtual std::uint64_t run_bytes() const = 0;
};

// A store of `shards` shards that hold about memory_bytes together before they write runs, to
// temporary files in folder.
std::unique_ptr<posting_store> make_posting_store(std::size_t memory_bytes, std::size_t shards,
                                                  const std::string& folder);
