#include "pages/search_postings.h"

#include <algorithm>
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
// as 32-bit numbers in the machine's order (the file never leaves the process).
class run_reader {
 public:
  explicit run_reader(const dos::temporary_file& file) : file_(file) {}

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
        const std::uint64_t left = file_.size() - at_;
        if (left == 0) return false;
        buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 16)));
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
  std::uint64_t left() const { return file_.size() - at_ + (buffer_.size() - used_); }
  bool read_string(std::string& out, std::uint32_t size) {
    if (size > left()) return false;
    out.resize(size);
    return read(out.data(), size);
  }

  const dos::temporary_file& file_;
  std::uint64_t at_ = 0;  // of the file, past the buffer
  std::string buffer_;
  std::size_t used_ = 0;
};

class spilling_store : public posting_store {
 public:
  explicit spilling_store(std::size_t memory_bytes) : memory_bytes_(memory_bytes) {
    slots_.assign(1024, 0);
  }

  bool add(std::string_view word, std::uint32_t entry) override {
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

  bool finish(const word_visitor& each) override {
    std::vector<std::uint32_t> entries;
    if (runs_.empty()) {
      for (std::uint32_t i : sorted_words()) {
        entries.clear();
        decode_list(words_[i].list, entries);
        each(text_of(words_[i]), entries);
      }
      clear();
      return true;
    }
    if (!words_.empty() && !spill()) return false;
    std::vector<run_reader> readers;
    readers.reserve(runs_.size());
    bool failed = false;
    // Runs whose current record is not yet handed on, by their number (earlier runs hold the
    // lower entries, so a word's lists are joined in run order).
    std::vector<std::size_t> live;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      readers.emplace_back(*runs_[r]);
      if (readers.back().next(&failed)) live.push_back(r);
      if (failed) return false;
    }
    std::string word;
    while (!live.empty()) {
      std::size_t least = live[0];
      for (std::size_t r : live) {
        if (readers[r].word < readers[least].word) least = r;
      }
      word = readers[least].word;
      entries.clear();
      std::vector<std::size_t> still;
      for (std::size_t r : live) {
        if (readers[r].word == word) {
          if (!decode_list(readers[r].list, entries)) return false;
          if (!readers[r].next(&failed)) {
            if (failed) return false;
            continue;
          }
        }
        still.push_back(r);
      }
      live.swap(still);
      each(word, entries);
    }
    return true;
  }

  std::size_t runs() const override { return runs_.size(); }
  std::uint64_t run_bytes() const override {
    std::uint64_t bytes = 0;
    for (const auto& run : runs_) bytes += run->size();
    return bytes;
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
    auto file = dos::temporary_file::create();
    if (!file) return false;
    std::string buffer;
    auto put_size = [&](std::size_t size) {
      const std::uint32_t n = static_cast<std::uint32_t>(size);
      buffer.append(reinterpret_cast<const char*>(&n), sizeof n);
    };
    for (std::uint32_t i : sorted_words()) {
      const word_data& w = words_[i];
      put_size(w.text_size);
      buffer.append(text_of(w));
      put_size(w.list.size());
      buffer.append(w.list);
      if (buffer.size() >= (1u << 16)) {
        if (!file->append(buffer.data(), buffer.size())) return false;
        buffer.clear();
      }
    }
    if (!file->append(buffer.data(), buffer.size())) return false;
    runs_.push_back(std::move(file));
    clear();
    return true;
  }

  std::size_t memory_bytes_;
  std::size_t held_ = 0;
  std::vector<word_data> words_;
  std::string text_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::unique_ptr<dos::temporary_file>> runs_;
};

}  // namespace

std::unique_ptr<posting_store> make_posting_store(std::size_t memory_bytes) {
  return std::make_unique<spilling_store>(memory_bytes);
}
