#include "pages/search_postings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "spill/sorter.h"

namespace {

// Unsigned numbers in 7-bit groups, least significant first, the high bit set on all but the last.
void put_number(std::string& out, std::uint32_t value) {
  while (value >= 0x80) {
    out += static_cast<char>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Decodes a list (the first number the entry itself, then the distances from one to the next)
// onto the end of entries; false when it is malformed.
bool decode_list(std::string_view list, std::vector<std::uint32_t>& entries) {
  std::uint32_t value = 0;
  bool first = true;
  std::uint32_t last = 0;
  std::size_t at = 0;
  while (at < list.size()) {
    value = 0;
    int shift = 0;
    for (;;) {
      if (at == list.size() || shift > 28) return false;
      const unsigned char byte = static_cast<unsigned char>(list[at++]);
      value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) break;
      shift += 7;
    }
    last = first ? value : last + value;
    first = false;
    entries.push_back(last);
  }
  return true;
}

struct word_data {
  std::uint32_t text_at;
  std::uint32_t text_size;
  std::uint32_t hash;
  std::uint32_t last_entry;
  std::string list;
};

// Words are short: compared here rather than by a call.
bool same_text(const char* a, std::string_view b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A word's hash and its first eight bytes (zero past its end) as one number, so that a word of up
// to eight bytes is compared as one. Eight bytes are hashed at a time, the last few gathered by
// shifts: words are mostly shorter than eight bytes, so most take one multiplication.
struct text_key {
  std::uint32_t hash;
  std::uint64_t head;
};

text_key key_of(std::string_view text) {
  std::uint64_t h = 0x9E3779B97F4A7C15u ^ text.size();
  const char* at = text.data();
  std::size_t left = text.size();
  std::uint64_t head = 0;
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, at, sizeof chunk);
    if (at == text.data()) head = chunk;
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  for (std::size_t i = 0; i < left; ++i) {
    tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  if (text.size() < 8) head = tail;
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53u;
  return text_key{static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h), head};
}

std::uint32_t hash_text(std::string_view text) { return key_of(text).hash; }

// One shard: a hash of words, each with its entries as a list (the first entry, then the distances
// from one to the next), written past its bound as a run sorted by word (records keyed by the word,
// the list as their bytes) into a sorter, which keeps them in the order written. The sorter's own
// buffer is never used, as the words come to it in order.
class shard_store {
 public:
  // Read at once from each run by a merge: small, as a merge reads many runs at once.
  static constexpr std::size_t run_read_buffer = 16 * 1024;

  shard_store(std::size_t memory_bytes, const std::string& folder)
      : memory_bytes_(memory_bytes), space_(folder), runs_(spill::sorter::min_memory, space_) {
    slots_.assign(1024, 0);
  }

  // Ahead of a word's lookup: asks for the slot it is looked up in first, and later, that slot
  // being there, for the word the slot holds.
  void prefetch_slot(std::uint32_t hash) const {
    __builtin_prefetch(slots_.data() + (hash & (slots_.size() - 1)));
  }
  void prefetch_word(std::uint32_t hash) const {
    const std::uint32_t slot = slots_[hash & (slots_.size() - 1)];
    if (slot != 0) __builtin_prefetch(words_.data() + slot_word(slot));
  }

  bool add(std::string_view word, std::uint32_t entry) {
    const std::uint32_t one[] = {entry};
    return add_entries(word, hash_text(word), one, 1);
  }

  // A word with entries in ascending order, each once, above those the word had before (but for
  // the last, which may be given again); looked up once.
  bool add_entries(std::string_view word, std::uint32_t hash, const std::uint32_t* entries,
                   std::size_t count) {
    std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    const std::uint32_t tag = slot_tag(hash);
    for (;;) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) break;
      if ((slot & ~index_mask_) != tag) {
        at = (at + 1) & mask;
        continue;
      }
      word_data& w = words_[slot_word(slot)];
      if (w.hash == hash && w.text_size == word.size() &&
          same_text(text_.data() + w.text_at, word)) {
        const std::size_t before = w.list.capacity();
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint32_t entry = entries[i];
          if (w.last_entry == entry) continue;
          put_number(w.list, entry - w.last_entry);
          w.last_entry = entry;
        }
        held_ += w.list.capacity() - before;
        return held_ < memory_bytes_ || spill();
      }
      at = (at + 1) & mask;
    }
    word_data w{static_cast<std::uint32_t>(text_.size()),
                static_cast<std::uint32_t>(word.size()),
                hash,
                0,
                {}};
    text_.append(word);
    for (std::size_t i = 0; i < count; ++i) {
      put_number(w.list, i == 0 ? entries[i] : entries[i] - w.last_entry);
      w.last_entry = entries[i];
    }
    words_.push_back(std::move(w));
    slots_[at] = tag | static_cast<std::uint32_t>(words_.size());
    // (A list within the string's own room takes no memory of its own.)
    held_ += sizeof(word_data) + word.size() + 2 * sizeof(std::uint32_t) +
             (words_.back().list.capacity() - std::string().capacity());
    if (words_.size() * 2 > slots_.size()) grow();
    return held_ < memory_bytes_ || spill();
  }

  // The words held, sorted for the merge; the hash is given up.
  void end() {
    if (ended_) return;
    order_ = sorted_words();
    slots_ = {};
    ended_ = true;
    try {
      runs_.finish();
    } catch (const spill::failure&) {
      failed_ = true;
    }
  }
  // A run could not be written (then the shard takes no more words) or merged at the end.
  bool failed() const { return failed_; }

  std::size_t words() const { return order_.size(); }
  std::string_view word(std::size_t i) const { return text_of(words_[order_[i]]); }
  std::string_view list(std::size_t i) const { return words_[order_[i]].list; }

  // The words of the runs (once ended) that begin with byte first, in order, a word's records in
  // the order its runs were written; may be called for different bytes at once.
  spill::sorter::cursor run_words(unsigned char first) const {
    return runs_.group(first, run_read_buffer);
  }
  std::size_t runs_written() const { return runs_.runs_written(); }
  std::uint64_t run_bytes() const { return runs_.bytes_spilled(); }

  // The held words (once ended) that begin with byte first: from *from to *to in order.
  void held_range(unsigned char first, std::size_t* from, std::size_t* to) const {
    const auto begins_before = [&](std::uint32_t i, int byte) {
      const std::string_view w = text_of(words_[i]);
      return static_cast<unsigned char>(w[0]) < byte;
    };
    *from = static_cast<std::size_t>(
        std::lower_bound(order_.begin(), order_.end(), first, begins_before) - order_.begin());
    *to = static_cast<std::size_t>(
        std::lower_bound(order_.begin(), order_.end(), first + 1, begins_before) - order_.begin());
  }

 private:
  std::string_view text_of(const word_data& w) const {
    return std::string_view(text_.data() + w.text_at, w.text_size);
  }

  // The words' indexes in byte order. The sort compares the words' first eight bytes as one
  // number, held beside each index, and reaches the words themselves only where those are equal.
  std::vector<std::uint32_t> sorted_words() const {
    struct keyed {
      std::uint64_t prefix;
      std::uint32_t index;
    };
    std::vector<keyed> keys(words_.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
      const std::string_view text = text_of(words_[i]);
      std::uint64_t prefix = 0;
      for (std::size_t b = 0; b < 8; ++b) {
        prefix = prefix << 8 | (b < text.size() ? static_cast<unsigned char>(text[b]) : 0u);
      }
      keys[i] = {prefix, i};
    }
    std::sort(keys.begin(), keys.end(), [&](const keyed& a, const keyed& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return text_of(words_[a.index]) < text_of(words_[b.index]);
    });
    std::vector<std::uint32_t> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
    return order;
  }

  void grow() {
    std::vector<std::uint32_t> bigger(slots_.size() * 2, 0);
    const std::size_t mask = bigger.size() - 1;
    set_index_mask(bigger.size());
    for (std::uint32_t i = 0; i < words_.size(); ++i) {
      std::size_t at = words_[i].hash & mask;
      while (bigger[at] != 0) at = (at + 1) & mask;
      bigger[at] = slot_tag(words_[i].hash) | (i + 1);
    }
    held_ += (bigger.size() - slots_.size()) * sizeof(std::uint32_t);
    slots_.swap(bigger);
  }

  // A slot holds a word's index + 1 (0: empty) in the bits a number below the slots' count needs
  // (the words are fewer than half the slots), and above them as many of the word's hash's high
  // bits as are left, so that a probe that meets another word seldom needs to reach it.
  void set_index_mask(std::size_t slots) {
    index_mask_ = static_cast<std::uint32_t>(std::min<std::size_t>(slots - 1, 0xFFFFFFFFu));
  }
  std::uint32_t slot_tag(std::uint32_t hash) const { return hash & ~index_mask_; }
  std::size_t slot_word(std::uint32_t slot) const { return (slot & index_mask_) - 1; }

  void clear() {
    words_ = {};
    text_ = {};
    slots_.assign(1024, 0);
    set_index_mask(slots_.size());
    held_ = 0;
  }

  // Writes what is held as a sorted run; each word's list begins with its first entry itself.
  bool spill() {
    if (failed_) return false;
    try {
      runs_.begin_run();
      for (std::uint32_t i : sorted_words()) runs_.add_in_order(text_of(words_[i]), words_[i].list);
      runs_.end_run();
    } catch (const spill::failure&) {
      failed_ = true;
      return false;
    }
    clear();
    return true;
  }

  std::size_t memory_bytes_;
  std::size_t held_ = 0;
  std::vector<word_data> words_;
  std::string text_;
  std::vector<std::uint32_t> slots_;
  std::uint32_t index_mask_ = 1023;   // the bits of a slot that hold its word (set_index_mask)
  std::vector<std::uint32_t> order_;  // once ended
  bool ended_ = false;
  bool failed_ = false;
  spill::folder_space space_;
  spill::sorter runs_;
};

// What the merge reads: a shard's run or the words it held at the end, word by word in byte order.
class word_source {
 public:
  virtual ~word_source() = default;
  // The next word into word and list; false at the end (or, with *failed set, on a read failure).
  virtual bool next(bool* failed) = 0;
  std::string_view word;
  std::string_view list;
  std::size_t shard = 0;
};

// A shard's runs, merged.
class run_source : public word_source {
 public:
  explicit run_source(spill::sorter::cursor words) : words_(std::move(words)) {}
  bool next(bool* failed) override {
    try {
      return words_.next(&word, &list);
    } catch (const spill::failure&) {
      *failed = true;
      return false;
    }
  }

 private:
  spill::sorter::cursor words_;
};

class held_source : public word_source {
 public:
  held_source(const shard_store& store, std::size_t from, std::size_t to)
      : store_(store), at_(from), end_(to) {}
  bool next(bool*) override {
    if (at_ == end_) return false;
    word = store_.word(at_);
    list = store_.list(at_);
    ++at_;
    return true;
  }

 private:
  const shard_store& store_;
  std::size_t at_;
  std::size_t end_;
};

class sharded_store : public posting_store {
 public:
  sharded_store(std::size_t memory_bytes, std::size_t shards, const std::string& folder) {
    const std::size_t each = memory_bytes / std::max<std::size_t>(shards, 1);
    for (std::size_t i = 0; i < std::max<std::size_t>(shards, 1); ++i) {
      shards_.push_back(std::make_unique<shard_store>(each, folder));
    }
    scratch_.resize(shards_.size());
  }

  bool add(std::size_t shard, std::string_view word, std::uint32_t entry) override {
    return shards_[shard]->add(word, entry);
  }

  bool add_group(std::size_t shard, const posting_group& group) override {
    shard_store& store = *shards_[shard];
    std::vector<std::uint32_t>& entries = scratch_[shard];
    const std::vector<posting_group::word>& words = group.words();
    // The big hash's slots are asked for sixteen words ahead and the words they hold eight ahead,
    // so that their misses overlap.
    constexpr std::size_t slot_ahead = 16;
    constexpr std::size_t word_ahead = 8;
    for (std::size_t i = 0; i < std::min(slot_ahead, words.size()); ++i) {
      store.prefetch_slot(words[i].hash);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      const posting_group::word& w = words[i];
      if (i + slot_ahead < words.size()) store.prefetch_slot(words[i + slot_ahead].hash);
      if (i + word_ahead < words.size()) store.prefetch_word(words[i + word_ahead].hash);
      entries.clear();
      for (std::uint32_t l = w.first; l != posting_group::none; l = group.links()[l].next) {
        entries.push_back(group.links()[l].entry);
      }
      if (!store.add_entries(group.text(w), w.hash, entries.data(), entries.size())) return false;
    }
    return true;
  }

  void end_shard(std::size_t shard) override { shards_[shard]->end(); }

  bool finish(const word_visitor& each) override {
    for (std::size_t s = 0; s < shards_.size(); ++s) shards_[s]->end();
    for (int first = 0; first < 256; ++first) {
      if (!finish_group(static_cast<unsigned char>(first), each)) return false;
    }
    return true;
  }

  bool finish_group(unsigned char first, const word_visitor& each) override {
    // Sources by shard, within a shard its runs first, its held words last: for a word, the
    // earlier source holds the lower entries of its shard, and a shard's runs give its records of
    // a word one after the other, in the order the runs were written.
    std::vector<std::unique_ptr<word_source>> sources;
    for (std::size_t s = 0; s < shards_.size(); ++s) {
      if (shards_[s]->failed()) return false;
      sources.push_back(std::make_unique<run_source>(shards_[s]->run_words(first)));
      sources.back()->shard = s;
      std::size_t from = 0;
      std::size_t to = 0;
      shards_[s]->held_range(first, &from, &to);
      sources.push_back(std::make_unique<held_source>(*shards_[s], from, to));
      sources.back()->shard = s;
    }
    bool failed = false;
    // A heap of the sources whose current word is not yet handed on: the least word at its front,
    // and of equal words the earlier source.
    std::vector<std::size_t> heap;
    const auto later = [&](std::size_t a, std::size_t b) {
      const int order = sources[a]->word.compare(sources[b]->word);
      return order != 0 ? order > 0 : a > b;
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (sources[i]->next(&failed)) heap.push_back(i);
      if (failed) return false;
    }
    std::make_heap(heap.begin(), heap.end(), later);
    std::vector<std::uint32_t> entries;
    std::string word;
    while (!heap.empty()) {
      word.assign(sources[heap.front()]->word);
      entries.clear();
      const std::size_t first_shard = sources[heap.front()]->shard;
      std::size_t last_shard = first_shard;
      bool ascending = true;
      while (!heap.empty() && sources[heap.front()]->word == word) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::size_t s = heap.back();
        heap.pop_back();
        word_source& source = *sources[s];
        if (source.shard != first_shard) ascending = false;
        bool more = true;
        do {
          const std::size_t before = entries.size();
          if (!decode_list(source.list, entries)) return false;
          // An entry that gave the word again once its shard had spilled is in both its lists.
          if (before > 0 && entries.size() > before && last_shard == source.shard &&
              entries[before] == entries[before - 1]) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(before));
          }
          last_shard = source.shard;
          more = source.next(&failed);
          if (failed) return false;
        } while (more && source.word == word);
        if (more) {
          heap.push_back(s);
          std::push_heap(heap.begin(), heap.end(), later);
        }
      }
      each(word, entries, ascending);
    }
    return true;
  }

  std::size_t shards() const override { return shards_.size(); }
  std::size_t runs() const override {
    std::size_t n = 0;
    for (const auto& s : shards_) n += s->runs_written();
    return n;
  }
  std::uint64_t run_bytes() const override {
    std::uint64_t bytes = 0;
    for (const auto& s : shards_) bytes += s->run_bytes();
    return bytes;
  }

 private:
  std::vector<std::unique_ptr<shard_store>> shards_;
  std::vector<std::vector<std::uint32_t>> scratch_;  // per shard: a word's entries of a group
};

}  // namespace

posting_group::posting_group() { slots_.assign(1024, 0); }

void posting_group::add(std::string_view text, std::uint32_t entry) {
  const text_key key = key_of(text);
  const std::uint32_t hash = key.hash;
  std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (;;) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) break;
    word& w = words_[slot - 1];
    if (w.head == key.head && w.hash == hash && w.text_size == text.size() &&
        (text.size() <= 8 || same_text(text_.data() + w.text_at + 8, text.substr(8)))) {
      if (links_[w.last].entry == entry) return;
      links_[w.last].next = static_cast<std::uint32_t>(links_.size());
      w.last = static_cast<std::uint32_t>(links_.size());
      links_.push_back(link{entry, none});
      return;
    }
    at = (at + 1) & mask;
  }
  const auto l = static_cast<std::uint32_t>(links_.size());
  links_.push_back(link{entry, none});
  words_.push_back(word{key.head, hash, static_cast<std::uint32_t>(text_.size()),
                        static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(at), l,
                        l});
  text_.append(text);
  slots_[at] = static_cast<std::uint32_t>(words_.size());
  if (words_.size() * 2 > slots_.size()) grow();
}

void posting_group::grow() {
  slots_.assign(slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t i = 0; i < words_.size(); ++i) {
    std::size_t at = words_[i].hash & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = i + 1;
    words_[i].slot = static_cast<std::uint32_t>(at);
  }
}

void posting_group::clear() {
  for (const word& w : words_) slots_[w.slot] = 0;
  words_.clear();
  links_.clear();
  text_.clear();
}

std::unique_ptr<posting_store> make_posting_store(std::size_t memory_bytes, std::size_t shards,
                                                  const std::string& folder) {
  return std::make_unique<sharded_store>(memory_bytes, shards, folder);
}
