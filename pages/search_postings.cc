#include "pages/search_postings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "dos/temporary_file.h"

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

std::uint32_t hash_text(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// A sorted run in a temporary file, read back record by record: [size][word][size][list], sizes
// as 32-bit numbers in the machine's order (the file never leaves the process). The file is read
// with pread, so that several readers may read it at once.
class run_reader {
 public:
  // Read at once: small, as a merge reads many runs at once.
  static constexpr std::size_t buffer_bytes = 16 * 1024;

  // The records from offset at to end.
  run_reader(const dos::temporary_file& file, std::uint64_t at, std::uint64_t end)
      : file_(file), at_(at), end_(end) {}

  // Reads the next record; false at the end (or, with *failed set, when it could not be read).
  bool next(bool* failed) {
    std::uint32_t size = 0;
    if (left() == 0) return false;
    if (!read(&size, sizeof size) || !read_string(word, size) || !read(&size, sizeof size) ||
        !read_string(list, size)) {
      *failed = true;
      return false;
    }
    return true;
  }

  std::string word;
  std::string list;

 private:
  // Through a buffer of its own: records are small.
  bool read(void* data, std::size_t size) {
    char* out = static_cast<char*>(data);
    while (size > 0) {
      if (used_ == buffer_.size()) {
        const std::uint64_t left = end_ - at_;
        if (left == 0) return false;
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_bytes)));
        if (!file_.read_at(at_, buffer_.data(), buffer_.size())) return false;
        at_ += buffer_.size();
        used_ = 0;
      }
      const std::size_t n = std::min(size, buffer_.size() - used_);
      std::memcpy(out, buffer_.data() + used_, n);
      used_ += n;
      out += n;
      size -= n;
    }
    return true;
  }
  // Bytes not yet read: in the file past the buffer, and in the buffer.
  std::uint64_t left() const { return end_ - at_ + (buffer_.size() - used_); }
  bool read_string(std::string& out, std::uint32_t size) {
    if (size > left()) return false;
    out.resize(size);
    return read(out.data(), size);
  }

  const dos::temporary_file& file_;
  std::uint64_t at_ = 0;  // of the file, past the buffer
  std::uint64_t end_ = 0;
  std::string buffer_;
  std::size_t used_ = 0;
};

// One shard: a hash of words, each with its entries as a list (the first entry, then the distances
// from one to the next), spilled as sorted runs past its bound.
class shard_store {
 public:
  explicit shard_store(std::size_t memory_bytes) : memory_bytes_(memory_bytes) {
    slots_.assign(1024, 0);
  }

  bool add(std::string_view word, std::uint32_t entry) {
    const std::uint32_t hash = hash_text(word);
    std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (;;) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) break;
      word_data& w = words_[slot - 1];
      if (w.hash == hash && w.text_size == word.size() &&
          same_text(text_.data() + w.text_at, word)) {
        if (w.last_entry == entry) return true;
        const std::size_t before = w.list.capacity();
        put_number(w.list, entry - w.last_entry);
        w.last_entry = entry;
        held_ += w.list.capacity() - before;
        return held_ < memory_bytes_ || spill();
      }
      at = (at + 1) & mask;
    }
    word_data w{static_cast<std::uint32_t>(text_.size()),
                static_cast<std::uint32_t>(word.size()),
                hash,
                entry,
                {}};
    text_.append(word);
    put_number(w.list, entry);
    words_.push_back(std::move(w));
    slots_[at] = static_cast<std::uint32_t>(words_.size());
    held_ += sizeof(word_data) + word.size() + 2 * sizeof(std::uint32_t);
    if (words_.size() * 2 > slots_.size()) grow();
    return held_ < memory_bytes_ || spill();
  }

  // The words held, sorted for the merge; the hash is given up.
  void end() {
    if (ended_) return;
    order_ = sorted_words();
    slots_ = {};
    ended_ = true;
  }

  std::size_t words() const { return order_.size(); }
  std::string_view word(std::size_t i) const { return text_of(words_[order_[i]]); }
  std::string_view list(std::size_t i) const { return words_[order_[i]].list; }

  // A run written to a temporary file, and where the words of each first byte begin in it (the
  // words of byte b from starts[b] to starts[b + 1]).
  struct run {
    std::unique_ptr<dos::temporary_file> file;
    std::array<std::uint64_t, 257> starts{};
  };
  const std::vector<run>& run_files() const { return runs_; }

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

  std::vector<std::uint32_t> sorted_words() const {
    std::vector<std::uint32_t> order(words_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return text_of(words_[a]) < text_of(words_[b]);
    });
    return order;
  }

  void grow() {
    std::vector<std::uint32_t> bigger(slots_.size() * 2, 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::uint32_t i = 0; i < words_.size(); ++i) {
      std::size_t at = words_[i].hash & mask;
      while (bigger[at] != 0) at = (at + 1) & mask;
      bigger[at] = i + 1;
    }
    held_ += (bigger.size() - slots_.size()) * sizeof(std::uint32_t);
    slots_.swap(bigger);
  }

  void clear() {
    words_ = {};
    text_ = {};
    slots_.assign(1024, 0);
    held_ = 0;
  }

  // Writes what is held as a sorted run; each word's list begins with its first entry itself.
  bool spill() {
    run written;
    written.file = dos::temporary_file::create();
    if (!written.file) return false;
    std::string buffer;
    std::uint64_t at = 0;
    auto put_size = [&](std::size_t size) {
      const std::uint32_t n = static_cast<std::uint32_t>(size);
      buffer.append(reinterpret_cast<const char*>(&n), sizeof n);
    };
    int byte = 0;  // the words of the bytes below have their starts
    for (std::uint32_t i : sorted_words()) {
      const word_data& w = words_[i];
      const int first = static_cast<unsigned char>(text_.data()[w.text_at]);
      while (byte <= first) written.starts[static_cast<std::size_t>(byte++)] = at + buffer.size();
      put_size(w.text_size);
      buffer.append(text_of(w));
      put_size(w.list.size());
      buffer.append(w.list);
      if (buffer.size() >= (1u << 16)) {
        if (!written.file->append(buffer.data(), buffer.size())) return false;
        at += buffer.size();
        buffer.clear();
      }
    }
    if (!written.file->append(buffer.data(), buffer.size())) return false;
    at += buffer.size();
    while (byte <= 256) written.starts[static_cast<std::size_t>(byte++)] = at;
    runs_.push_back(std::move(written));
    clear();
    return true;
  }

  std::size_t memory_bytes_;
  std::size_t held_ = 0;
  std::vector<word_data> words_;
  std::string text_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> order_;  // once ended
  bool ended_ = false;
  std::vector<run> runs_;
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

class run_source : public word_source {
 public:
  run_source(const dos::temporary_file& file, std::uint64_t at, std::uint64_t end)
      : reader_(file, at, end) {}
  bool next(bool* failed) override {
    if (!reader_.next(failed)) return false;
    word = reader_.word;
    list = reader_.list;
    return true;
  }

 private:
  run_reader reader_;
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
  sharded_store(std::size_t memory_bytes, std::size_t shards) {
    const std::size_t each = memory_bytes / std::max<std::size_t>(shards, 1);
    for (std::size_t i = 0; i < std::max<std::size_t>(shards, 1); ++i) {
      shards_.push_back(std::make_unique<shard_store>(each));
    }
  }

  bool add(std::size_t shard, std::string_view word, std::uint32_t entry) override {
    return shards_[shard]->add(word, entry);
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
    // Sources by shard, and within a shard by run, its held words last: for a word, the earlier
    // source holds the lower entries of its shard.
    std::vector<std::unique_ptr<word_source>> sources;
    for (std::size_t s = 0; s < shards_.size(); ++s) {
      for (const shard_store::run& r : shards_[s]->run_files()) {
        sources.push_back(
            std::make_unique<run_source>(*r.file, r.starts[first], r.starts[first + 1u]));
        sources.back()->shard = s;
      }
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
    std::vector<std::size_t> taken;
    std::string word;
    while (!heap.empty()) {
      word.assign(sources[heap.front()]->word);
      entries.clear();
      taken.clear();
      std::size_t first_shard = sources[heap.front()]->shard;
      bool ascending = true;
      while (!heap.empty() && sources[heap.front()]->word == word) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::size_t s = heap.back();
        heap.pop_back();
        if (sources[s]->shard != first_shard) ascending = false;
        const std::size_t before = entries.size();
        if (!decode_list(sources[s]->list, entries)) return false;
        // An entry that gave the word again once its shard had spilled is in both runs.
        if (before > 0 && entries.size() > before && !taken.empty() &&
            sources[taken.back()]->shard == sources[s]->shard &&
            entries[before] == entries[before - 1]) {
          entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(before));
        }
        taken.push_back(s);
      }
      for (std::size_t s : taken) {
        if (sources[s]->next(&failed)) {
          heap.push_back(s);
          std::push_heap(heap.begin(), heap.end(), later);
        } else if (failed) {
          return false;
        }
      }
      each(word, entries, ascending);
    }
    return true;
  }

  std::size_t shards() const override { return shards_.size(); }
  std::size_t runs() const override {
    std::size_t n = 0;
    for (const auto& s : shards_) n += s->run_files().size();
    return n;
  }
  std::uint64_t run_bytes() const override {
    std::uint64_t bytes = 0;
    for (const auto& s : shards_) {
      for (const auto& r : s->run_files()) bytes += r.file->size();
    }
    return bytes;
  }

 private:
  std::vector<std::unique_ptr<shard_store>> shards_;
};

}  // namespace

std::unique_ptr<posting_store> make_posting_store(std::size_t memory_bytes, std::size_t shards) {
  return std::make_unique<sharded_store>(memory_bytes, shards);
}
