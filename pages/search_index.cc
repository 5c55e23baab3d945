#include "pages/search_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dos/file_system.h"
#include "pages/charset.h"
#include "pages/escape_html.h"
#include "pages/find_files_script.h"
#include "pages/link_target.h"
#include "pages/page_parts.h"
#include "pages/search_words.h"
#include "pages/text_helpers.h"

namespace {

// Words shorter than this are not looked up alone, so they have no postings.
constexpr std::size_t shortest_indexed_word = 2;

// What a part holds besides its data: qx_find_part("NAME",...), the line end, some room.
constexpr std::size_t part_overhead = 64;

// The digits of a LIST (search_index.h): 32 that end a number, 32 that are followed by more.
constexpr char last_digits[] = "0123456789abcdefghijklmnopqrstuv";
constexpr char more_digits[] = "wxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

// Writes a number of a LIST at out (7 digits at most); returns the end.
char* put_list_number(char* out, std::uint32_t value) {
  int digits = 1;
  for (std::uint32_t rest = value >> 5; rest != 0; rest >>= 5) ++digits;
  char* end = out + digits;
  char* at = end;
  *--at = last_digits[value & 31];
  value >>= 5;
  while (value != 0) {
    *--at = more_digits[value & 31];
    value >>= 5;
  }
  return end;
}

void append_list_number(std::string& out, std::uint32_t value) {
  // Formed from the end: the last digit first.
  char digits[8];
  char* at = digits + sizeof digits;
  *--at = last_digits[value & 31];
  value >>= 5;
  while (value != 0) {
    *--at = more_digits[value & 31];
    value >>= 5;
  }
  out.append(at, static_cast<std::size_t>(digits + sizeof digits - at));
}

// Puts entries in ascending order: they come as a few ascending stretches, one per shard of the
// postings that held the word, so adjacent stretches are merged, pass after pass, through scratch.
void merge_stretches(std::vector<std::uint32_t>& entries, std::vector<std::uint32_t>& scratch) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i] < entries[i - 1]) starts.push_back(i);
  }
  starts.push_back(entries.size());
  while (starts.size() > 2) {
    scratch.resize(entries.size());
    std::vector<std::size_t> merged = {0};
    for (std::size_t j = 0; j + 1 < starts.size(); j += 2) {
      const auto at = [&](std::size_t k) {
        return entries.begin() +
               static_cast<std::ptrdiff_t>(starts[std::min(k, starts.size() - 1)]);
      };
      std::merge(at(j), at(j + 1), at(j + 1), at(j + 2),
                 scratch.begin() + static_cast<std::ptrdiff_t>(starts[j]));
      merged.push_back(starts[std::min(j + 2, starts.size() - 1)]);
    }
    entries.swap(scratch);
    starts.swap(merged);
  }
}

// Appends entries as a LIST.
void append_list(std::string& out, const std::uint32_t* entries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    append_list_number(out, i == 0 ? entries[0] : entries[i] - entries[i - 1] - 1);
  }
}

// The bytes that stand for themselves in a script's string literal: printable ASCII but for the
// quotes, the backslash and the characters of markup.
constexpr auto script_plain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&', '\''}) plain[c] = false;
  return plain;
}();

void append_escaped_code(std::string& out, unsigned code) {
  static const char hex[] = "0123456789ABCDEF";
  const char text[6] = {
      '\\',          'u', hex[(code >> 12) & 15], hex[(code >> 8) & 15], hex[(code >> 4) & 15],
      hex[code & 15]};
  out.append(text, sizeof text);
}

// A text of the configuration or a link (bytes, not catalogue text) in a string literal: the
// printable ASCII bytes as for catalogue text; other bytes, which a link target or the
// configuration may hold, percent-encoded, so that the script stays ASCII and the link asks for
// the same bytes.
void append_script_bytes(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else if (!script_plain[u]) {
      append_escaped_code(out, u);
    } else {
      out += c;
    }
  }
}

void append_quoted_text(std::string& out, std::string_view text) {
  out += '"';
  append_script_text(out, text);
  out += '"';
}

void append_quoted_bytes(std::string& out, std::string_view text) {
  out += '"';
  append_script_bytes(out, text);
  out += '"';
}

std::string part_path(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name) + ".js";
}

// Where the index's parts go: the index's folder, through the run's output service.
struct part_folder {
  const page_output& output;
  const std::string& path;
};

// Writes a part: the script qx_find_part("NAME",DATA), one line, into the index's folder. False,
// with the failure said, when it cannot be written. Any thread.
bool write_part_file(const part_folder& folder, std::string_view name, std::string_view data,
                     search_failure& failure) {
  const std::string path = part_path(folder.path, name);
  auto file = folder.output.create(path);
  if (!file) {
    failure = search_failure{"ERROR: could not open %s\n", path};
    return false;
  }
  file->put("qx_find_part(\"");
  file->put(name);
  file->put("\",");
  file->put(data);
  file->put(")\n");
  if (!file->close()) {
    failure = search_failure{"ERROR: could not write %s\n", path};
    return false;
  }
  return true;
}

// Reports a failure, after the index's threads have stopped.
page_status search_failed(page_run& run, search_failure failure) {
  run.search.workers.reset();
  return page_failure(run, failure.format, failure.path);
}

// The index's folder is made before its first part is written; a folder that is there already is
// one to write in.
page_status make_search_folder(page_run& run) {
  search_state& search = run.search;
  if (search.folder_made) return page_status::done;
  if (!run.output().make_folder(search.folder) && !run.output().folder_names(search.folder)) {
    search.workers.reset();
    return page_failure(run, "ERROR: could not mkdir(%s)\n", search.folder);
  }
  search.folder_made = true;
  return page_status::done;
}

// Writes a part on the walk's thread.
page_status write_part(page_run& run, std::string_view name, std::string_view data) {
  if (make_search_folder(run) == page_status::failed) return page_status::failed;
  search_failure failure;
  if (!write_part_file(part_folder{run.output(), run.search.folder}, name, data, failure)) {
    return search_failed(run, failure);
  }
  return page_status::done;
}

// The lines of a description as its entry shows them: the pieces ended by a CR, empty ones
// skipped, each cut after escape_limit characters; text after the last CR is not shown.
template <typename visitor>
void for_each_shown_line(const std::uint8_t* record, const visitor& line) {
  const std::string_view field = field_text(record, file_record::description);
  std::size_t at = 0;
  for (;;) {
    const std::size_t cr = field.find('\r', at);
    if (cr == std::string_view::npos) return;
    const std::string_view piece = field.substr(at, cr - at);
    at = cr + 1;
    if (!piece.empty()) line(piece.substr(0, escape_limit));
  }
}

// The start of the links of a library's files from WEBSUB, as its library page links them: into
// the site's tree ("LIBSUB/library/") or to the FTP server ("ftp://FTPNAME LIBPFX/library/"); the
// library's part encoded as every link target is (link_target.h), as an address: the page sets it
// as it is, so the bytes the pages write as entities are percent-encoded too.
std::string files_href(const site_links& links, std::string_view link_name) {
  std::string href = links.files_from_site;
  char encoded[library_name_size * link_bytes_per_byte];
  char* out =
      append_link_target(encoded, link_name.substr(0, library_name_size), link_use::address);
  href.append(encoded, static_cast<std::size_t>(out - encoded));
  return href + "/";
}

// The file's part of its link: its name with A to Z in lower case, percent-encoded as the library
// part is. Sets *as_name when that is the name itself with A to Z in lower case and nothing else
// changed, which the page forms itself.
std::string file_part(std::string_view name, bool* as_name) {
  char lower[file_record::name.width];
  const std::size_t length = std::min(name.size(), sizeof lower);
  bool plain = true;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (static_cast<unsigned char>(c) >= 0x7F) plain = false;
  }
  char encoded[file_record::name.width * link_bytes_per_byte];
  char* out = append_link_target(encoded, std::string_view(lower, length), link_use::address);
  const std::string part(encoded, static_cast<std::size_t>(out - encoded));
  *as_name = plain && part.size() == length;
  return part;
}

// The first part of a path: up to its first "/" or "\".
std::string_view first_path_part(std::string_view path) {
  return path.substr(0, path.find_first_of("/\\"));
}

// Whether a setting names the page or its folder.
bool names_search(const text_setting& setting) {
  if (!setting.set) return false;
  const std::string_view part = first_path_part(setting.value);
  return equal_ignoring_case(part, std::string_view(search_page_name)) ||
         equal_ignoring_case(part, std::string_view(search_folder_name));
}

// A block's part (search_index.h), and its entries' words into a shard of the postings. On one of
// the index's threads: it reads only the block and the settings.
bool work_block(const search_block& block, const page_settings& settings, const part_folder& folder,
                posting_store& postings, posting_group& words, std::size_t shard, std::string& data,
                const std::string& temporary_folder, search_failure& failure) {
  data.clear();
  data += "[[";
  for (std::size_t i = 0; i < block.libraries.size(); ++i) {
    if (i > 0) data += ',';
    data += '[';
    append_quoted_text(data, block.libraries[i].name);
    data += ',';
    append_quoted_bytes(data, block.libraries[i].href);
    data += ',';
    append_quoted_bytes(data, block.libraries[i].files_href);
    data += ']';
  }
  data += "]";
  std::string buffer;
  // The block's words are gathered first, so that the postings look each one up once for all the
  // block's entries that hold it (a library's words are in every entry of the library). An
  // entry's words are those of its name, its shown lines and its library's name, each taken from
  // the text as it is written into the part.
  words.clear();
  for (std::size_t i = 0; i < block.entries.size(); ++i) {
    const search_block_entry& e = block.entries[i];
    const auto* r = reinterpret_cast<const std::uint8_t*>(block.records.data() + e.at);
    data += ",[";
    data += std::to_string(e.library);
    data += ',';
    const std::uint32_t entry = block.first_entry + static_cast<std::uint32_t>(i);
    const auto looked_up = [&](std::string_view w) {
      if (w.size() >= shortest_indexed_word) words.add(w, entry);
    };
    const std::string_view name = field_text(r, file_record::name);
    append_quoted_text(data, name);
    for_each_search_word(name, buffer, looked_up);
    data += ',';
    if (e.linked) {
      bool as_name = false;
      const std::string part = file_part(name, &as_name);
      if (as_name) {
        data += '1';
      } else {
        append_quoted_bytes(data, part);
      }
    } else {
      data += '0';
    }
    data += ',';
    char columns[entry_columns_bound];
    const char* columns_end = add_entry_columns(columns, settings, r);
    append_quoted_text(data,
                       std::string_view(columns, static_cast<std::size_t>(columns_end - columns)));
    for_each_shown_line(r, [&](std::string_view line) {
      data += ',';
      append_quoted_text(data, line);
      for_each_search_word(line, buffer, looked_up);
    });
    data += ']';
    for_each_search_word(block.libraries[e.library].name, buffer, looked_up);
  }
  data += ']';
  if (!postings.add_group(shard, words)) {
    failure = search_failure{"ERROR: could not write a temporary file in %s\n", temporary_folder};
    return false;
  }
  char name[24];
  std::snprintf(name, sizeof name, "e%u", block.number);
  return write_part_file(folder, name, data, failure);
}

// The block the next entry goes into: the batch's open block, or a new one.
search_block& open_block(search_state& search) {
  search_batch& batch = search.batch;
  if (batch.used == 0 ||
      batch.blocks[batch.used - 1].entries.size() == search.limits.block_entries) {
    if (batch.used == batch.blocks.size()) batch.blocks.emplace_back();
    search_block& block = batch.blocks[batch.used++];
    block.clear();
    block.first_entry = search.entries;
    block.number = search.entries / search.limits.block_entries;
    search.open_block_library = ~std::uint64_t{0};
  }
  return batch.blocks[batch.used - 1];
}

// Hands the batch's blocks to the index's threads.
page_status hand_over_batch(page_run& run) {
  search_state& search = run.search;
  if (search.batch.used == 0) return page_status::done;
  if (make_search_folder(run) == page_status::failed) return page_status::failed;
  if (!search.workers->hand_over(search.batch))
    return search_failed(run, search.workers->failure());
  return page_status::done;
}

// Entries whose library page was written again later: [first, end) ranges, ascending.
std::vector<std::pair<std::uint32_t, std::uint32_t>> replaced_entries(const search_state& search) {
  std::unordered_map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < search.stretches.size(); ++i) {
    last[search.stretches[i].link_name] = i;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::size_t i = 0; i < search.stretches.size(); ++i) {
    if (last[search.stretches[i].link_name] == i) continue;
    const std::uint32_t end =
        i + 1 < search.stretches.size() ? search.stretches[i + 1].first_entry : search.entries;
    if (search.stretches[i].first_entry < end) {
      ranges.emplace_back(search.stretches[i].first_entry, end);
    }
  }
  return ranges;
}

// The words of a leaf (see prefix_tree), as a word part holds them: "WORD","LIST",... and the bytes
// they count for.
struct leaf {
  std::string first;  // its first word
  std::string text;
  std::size_t size = 0;
};

// A busy beginning as index.js lists it.
struct busy_record {
  std::string prefix;
  std::size_t least, count, chunks;
  std::string id;
};

// Builds the leaves and the busy beginnings of the words that begin with one byte (a group) from
// its words in byte order (see search_index.h). The beginnings of the word being added are open,
// one per length; each adds up the bytes its words take in a word part. A beginning that takes
// more than a part is busy: its entries are gathered in a bitmap, every word that comes later
// under it adds its entries there, and its words are written under its longer beginnings; its
// chunks are written as soon as it is complete. A beginning that fits and lies right under a busy
// one is a leaf: its words are written together, in one word part, which takes further leaves
// while they fit (part_packer). The empty beginning, the whole vocabulary, is taken as busy; when
// the vocabulary fits one part its leaves are packed into one part all the same.
//
// The groups are built on threads of their own, each by a tree of its own; the ids of busy
// beginnings begin with the group's byte, so that no group needs another's.
class prefix_tree {
 public:
  prefix_tree(const part_folder& folder, std::uint32_t entries, std::size_t part_bytes,
              unsigned char group)
      : folder_(folder), entries_(entries), budget_(part_bytes - part_overhead), group_(group) {}

  // A word and its entries, each once; ascending says whether they are in order.
  void add(std::string_view word, std::vector<std::uint32_t>& entries, bool ascending) {
    if (entries.empty()) return;
    std::size_t common = 0;
    while (common < word.size() && common < previous_.size() && word[common] == previous_[common])
      ++common;
    // The beginnings of the word before that this one does not share are complete.
    if (open_ > 0) close_down_to(common);
    pending_word w;
    w.word = std::string(word);
    // Each entry takes at least one digit: a word with more entries than a part's bytes takes
    // more than a part by itself, so every beginning of it is busy and its list is never written
    // in a word part.
    std::size_t size = word.size() + entries.size() + 6;
    if (size <= budget_) {
      if (!ascending) merge_stretches(entries, scratch_);
      append_list(w.list, entries.data(), entries.size());
      size = word.size() + w.list.size() + 6;
    }
    w.entries = std::move(entries);
    pending_.push_back(std::move(w));
    const std::uint64_t index = pending_base_ + pending_.size() - 1;
    if (levels_.size() <= word.size()) levels_.resize(word.size() + 1);
    for (std::size_t k = open_; k <= word.size(); ++k) {
      levels_[k] = level{};
      levels_[k].first_pending = index;
    }
    levels_[0].busy = true;
    open_ = word.size() + 1;
    previous_ = std::string(word);
    // (The word is pending until the last of its levels becomes busy and gives it up.)
    const std::vector<std::uint32_t>& own = pending_.back().entries;
    for (std::size_t k = 0; k <= word.size(); ++k) {
      level& l = levels_[k];
      l.size += size;
      ++l.words;
      if (l.busy) {
        mark(l, own);
      } else if (l.size > budget_) {
        become_busy(k);
      }
    }
  }

  // False, with the failure said, when a chunk could not be written.
  bool finish() {
    if (open_ > 0) {
      close_down_to(0);
      close(0);
      open_ = 0;
    }
    return !failed_;
  }

  std::vector<leaf>& leaves() { return leaves_; }
  std::vector<busy_record>& records() { return records_; }
  const search_failure& failure() const { return failure_; }

 private:
  struct pending_word {
    std::string word;
    std::string list;
    std::vector<std::uint32_t> entries;
  };
  struct level {
    std::size_t size = 0;
    std::uint32_t words = 0;
    std::uint64_t first_pending = 0;
    bool busy = false;
    std::vector<std::uint64_t> bits;
    // The child closed last: its count of words and whether it was busy.
    std::uint32_t last_child_words = 0;
    bool last_child_busy = false;
  };

  // Beginnings shorter than a word that is looked up keep no entries.
  void mark(level& l, const std::vector<std::uint32_t>& entries) {
    if (l.bits.empty()) return;
    for (std::uint32_t e : entries) l.bits[e >> 6] |= std::uint64_t{1} << (e & 63);
  }

  pending_word& pending_at(std::uint64_t index) {
    return pending_[static_cast<std::size_t>(index - pending_base_)];
  }

  // Level k has grown past a part: its entries so far go into its bitmap, and the words of its
  // children closed so far, which fit, are leaves.
  void become_busy(std::size_t k) {
    level& l = levels_[k];
    l.busy = true;
    if (k >= shortest_indexed_word) l.bits.assign((entries_ + 63) / 64, 0);
    const std::uint64_t end = pending_base_ + pending_.size();
    for (std::uint64_t i = l.first_pending; i < end; ++i) mark(l, pending_at(i).entries);
    // The words under k before the open child's: closed children, and the word that is k itself,
    // which its busy beginning stands for.
    const std::uint64_t child_start = k + 1 < open_ ? levels_[k + 1].first_pending : end;
    std::uint64_t i = l.first_pending;
    if (i < child_start && pending_at(i).word.size() == k) ++i;
    emit_leaf(i, child_start);
    drop_front(child_start);
  }

  void close_down_to(std::size_t common) {
    while (open_ > common + 1) close(--open_);
  }

  void close(std::size_t k) {
    level& l = levels_[k];
    if (k > 0) {
      levels_[k - 1].last_child_words = l.words;
      levels_[k - 1].last_child_busy = l.busy;
    }
    if (!l.busy) {
      // A leaf when it lies right under a busy beginning or is the whole vocabulary.
      if (k == 0 || levels_[k - 1].busy) {
        const std::uint64_t end = pending_base_ + pending_.size();
        emit_leaf(l.first_pending, end);
        drop_front(end);
      }
      return;
    }
    if (k >= shortest_indexed_word) {
      if (l.last_child_busy && l.last_child_words == l.words) {
        // The same words as the beginning one longer, whose record closed last: it stands for
        // this one too.
        records_.back().least = k;
      } else {
        write_busy(k, l);
      }
    }
    l.bits = {};
  }

  // The busy beginning's chunks, read from its bitmap in ascending order. A chunk's digits are
  // written straight into its text, which has room for a whole chunk.
  void write_busy(std::size_t k, const level& l) {
    std::size_t count = 0;
    for (const std::uint64_t bits : l.bits) {
      count += static_cast<std::size_t>(__builtin_popcountll(bits));
    }
    const std::string id = static_cast<char>(group_) + std::to_string(records_.size());
    const std::string head = "{n:" + std::to_string(count) + ",p:\"";
    std::size_t chunks = 0;
    std::string data(std::max(budget_, head.size() + 8) + 8, '\0');
    head.copy(data.data(), head.size());
    char* const begin = data.data() + head.size();
    // An entry is begun while the chunk holds less than this.
    char* const full = data.data() + std::max(budget_ > 8 ? budget_ - 8 : 0, head.size() + 1);
    char* at = begin;
    std::uint32_t last = 0;
    const auto end_chunk = [&] {
      data.resize(static_cast<std::size_t>(at - data.data()));
      data += "\"}";
      const std::string name = "u" + id + "-" + std::to_string(chunks);
      if (!failed_ && !write_part_file(folder_, name, data, failure_)) failed_ = true;
      ++chunks;
      data.resize(std::max(budget_, head.size() + 8) + 8);
      at = begin;
    };
    for (std::size_t w = 0; w < l.bits.size(); ++w) {
      std::uint64_t bits = l.bits[w];
      while (bits != 0) {
        const auto entry =
            static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
        bits &= bits - 1;
        if (at != begin && at >= full) end_chunk();
        at = put_list_number(at, at == begin ? entry : entry - last - 1);
        last = entry;
      }
    }
    if (at != begin) end_chunk();
    records_.push_back(busy_record{previous_.substr(0, k), k, count, chunks, id});
  }

  void emit_leaf(std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    std::size_t size = 0;
    for (std::uint64_t i = from; i < to; ++i) {
      const pending_word& w = pending_at(i);
      size += w.word.size() + w.list.size() + 6;
    }
    leaf out;
    out.size = size;
    out.first = pending_at(from).word;
    for (std::uint64_t i = from; i < to; ++i) {
      const pending_word& w = pending_at(i);
      if (i > from) out.text += ',';
      out.text += '"';
      out.text += w.word;
      out.text += "\",\"";
      out.text += w.list;
      out.text += '"';
    }
    leaves_.push_back(std::move(out));
  }

  void drop_front(std::uint64_t to) {
    while (pending_base_ < to && !pending_.empty()) {
      pending_.pop_front();
      ++pending_base_;
    }
  }

  part_folder folder_;
  std::uint32_t entries_;
  std::size_t budget_;
  unsigned char group_;
  bool failed_ = false;
  search_failure failure_;
  std::vector<level> levels_;
  std::size_t open_ = 0;  // levels 0 to open_ - 1 are open
  std::string previous_;
  std::deque<pending_word> pending_;
  std::uint64_t pending_base_ = 0;  // the number of the first pending word
  std::vector<leaf> leaves_;
  std::vector<busy_record> records_;
  std::vector<std::uint32_t> scratch_;  // for merge_stretches
};

// Packs the leaves of the groups, in order, into word parts: a part takes further leaves while
// they fit. One thread at a time.
class part_packer {
 public:
  part_packer(const search_state& search, const page_output& output)
      : folder_{output, search.folder}, budget_(search.limits.part_bytes - part_overhead) {}

  // False, with the failure said, once a part could not be written.
  bool add(const leaf& l) {
    if (!part_.empty() && part_.size() + l.size > budget_ && !flush()) return false;
    if (part_.empty()) {
      firsts_.push_back(l.first);
      part_ = "[";
    } else {
      part_ += ',';
    }
    part_ += l.text;
    return true;
  }

  bool flush() {
    if (part_.empty()) return true;
    part_ += ']';
    if (!write_part_file(folder_, "w" + std::to_string(firsts_.size() - 1), part_, failure_)) {
      return false;
    }
    part_.clear();
    return true;
  }

  // The first word of each word part.
  const std::vector<std::string>& firsts() const { return firsts_; }
  const search_failure& failure() const { return failure_; }

 private:
  part_folder folder_;
  std::size_t budget_;
  search_failure failure_;
  std::string part_;
  std::vector<std::string> firsts_;
};

using entry_ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The busy beginnings as index.js lists them: [PREFIX,LEAST,COUNT,CHUNKS,"ID"],...
std::string busy_list(const std::vector<busy_record>& records) {
  std::string out;
  for (const busy_record& r : records) {
    if (!out.empty()) out += ',';
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",%zu,%zu,%zu,\"", r.least, r.count, r.chunks);
    out += "[\"" + r.prefix + "\"" + numbers + r.id + "\"]";
  }
  return out;
}

page_status write_directory(page_run& run, const std::vector<std::string>& firsts,
                            const std::vector<busy_record>& records, const entry_ranges& replaced) {
  const search_state& search = run.search;
  std::string data = "{n:" + std::to_string(search.entries) +
                     ",b:" + std::to_string(search.limits.block_entries) + ",w:[";
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (i > 0) data += ',';
    data += '"' + firsts[i] + '"';
  }
  data += "],s:[" + busy_list(records) + "],d:[";
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    if (i > 0) data += ',';
    data +=
        '[' + std::to_string(replaced[i].first) + ',' + std::to_string(replaced[i].second) + ']';
  }
  data += "]}";
  return write_part(run, "index", data);
}

// Whether a file's name is one an index's part may have: index.js, w<I>.js, e<B>.js or
// u<ID>-<K>.js, with numbers in digits and ids in digits and lower-case letters.
bool part_name(std::string_view name) {
  constexpr std::string_view suffix = ".js";
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  name.remove_suffix(suffix.size());
  if (name == "index") return true;
  // A number as the index writes it: no leading zeros.
  const auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos &&
           (t.size() == 1 || t[0] != '0');
  };
  if (name[0] == 'e' || name[0] == 'w') return digits(name.substr(1));
  const std::size_t dash = name.find('-');
  return name[0] == 'u' && dash != std::string_view::npos && dash > 1 &&
         name.substr(1, dash - 1).find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz") ==
             std::string_view::npos &&
         digits(name.substr(dash + 1));
}

// Removes the parts an earlier run left in the index's folder that this index does not have, so
// that nothing of an older index is served with it. Nothing else in the folder is touched.
page_status remove_stale_parts(page_run& run, std::size_t word_parts,
                               const std::vector<busy_record>& records) {
  const search_state& search = run.search;
  const auto names = run.output().folder_names(search.folder);
  if (!names) return page_status::done;
  std::unordered_set<std::string> current = {"index.js"};
  const std::size_t block_entries = search.limits.block_entries;
  const std::size_t blocks = (search.entries + block_entries - 1) / block_entries;
  for (std::size_t b = 0; b < blocks; ++b) current.insert("e" + std::to_string(b) + ".js");
  for (std::size_t w = 0; w < word_parts; ++w) current.insert("w" + std::to_string(w) + ".js");
  for (const busy_record& r : records) {
    for (std::size_t k = 0; k < r.chunks; ++k) {
      current.insert("u" + r.id + "-" + std::to_string(k) + ".js");
    }
  }
  for (const std::string& name : *names) {
    if (!part_name(name) || current.count(name) != 0) continue;
    const std::string path = search.folder + "/" + name;
    if (!run.output().remove_file(path)) {
      return page_failure(run, "ERROR: could not remove %s\n", path);
    }
  }
  return page_status::done;
}

// What the page offers without scripts: the master list the index page links, or the index page.
std::string without_scripts(const page_run& run) {
  const page_settings& settings = run.settings();
  const char* list = nullptr;
  if (settings.ascmfl.set && run.index.ascii.found) {
    list = settings.ascmfl.text();
  } else if (settings.zipmfl.set && run.index.zipped.found) {
    list = settings.zipmfl.text();
  }
  std::string text = "<NOSCRIPT><P>\nThis search needs scripts. ";
  if (list != nullptr) {
    text += "The <A HREF=\"" + html_text(list) + "\">master file list</A> lists every file.\n";
  } else if (settings.liblist.set) {
    text += "The <A HREF=\"" + html_text(settings.liblist.value) +
            "\">file libraries</A> list every file.\n";
  } else {
    text += "\n";
  }
  return text + "</P></NOSCRIPT>\n";
}

page_status write_page(page_run& run) {
  const page_settings& settings = run.settings();
  const std::string path = spr("%s/%s", settings.websub.text(), search_page_name);
  auto file = run.output().create(path);
  if (!file) return page_failure(run, "ERROR: could not open %s\n", path);
  dos::text_writer& page = *file;
  if (auto head = open_page_part(run, settings.searchhead, "SEARCHHEAD", unset_part::quiet)) {
    copy_text(*head, page, run.input);
  } else {
    put_default_head(page, true,
                     "<META NAME=\"viewport\" CONTENT=\"width=device-width, initial-scale=1\">\n",
                     "Find a file", "Find a file");
  }
  page.put("<FORM ID=\"find-form\" ACTION=\"");
  page.put(search_page_name);
  page.put("\" METHOD=\"get\" ROLE=\"search\">\n");
  page.put(
      "<INPUT TYPE=\"search\" NAME=\"q\" ID=\"find-query\" SIZE=\"40\" AUTOCOMPLETE=\"off\" "
      "ARIA-LABEL=\"Words of a file's name or description\">\n");
  page.put("<BUTTON TYPE=\"submit\">Find</BUTTON>\n</FORM>\n");
  page.put(without_scripts(run));
  page.put("<P ID=\"find-status\" ROLE=\"status\"></P>\n");
  page.put("<PRE ID=\"find-results\" DATA-PARTS=\"0\" DATA-STATE=\"idle\"></PRE>\n");
  page.put("<P><BUTTON ID=\"find-more\" TYPE=\"button\" HIDDEN>More</BUTTON></P>\n");
  page.put("<SCRIPT>\nvar qx_find_fold = ");
  page.put(search_fold_script_table());
  page.put(";\n");
  page.put(find_files_script);
  page.put("</SCRIPT>\n");
  write_credit_lines(page);
  if (auto foot = open_page_part(run, settings.searchfoot, "SEARCHFOOT", unset_part::quiet)) {
    page.put("<HR>\n");
    copy_text(*foot, page, run.input);
  } else {
    page.put("</BODY></HTML>\n");
  }
  return check_page_closed(run, page.close(), path);
}

}  // namespace

void append_script_text(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t run = at;
    while (run < text.size() && script_plain[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.data() + at, run - at);
    if (run == text.size()) return;
    append_escaped_code(out, cp437_code_points[static_cast<unsigned char>(text[run])]);
    at = run + 1;
  }
}

void begin_search(page_run& run, const search_limits& limits) {
  const page_settings& settings = run.settings();
  search_state& search = run.search;
  search = search_state{};
  search.limits = limits;
  if (settings.search != 1) return;
  if (names_search(settings.liblist)) {
    run.run_log().print("SEARCH: %s is not written, LIBLIST names the index page so\n",
                        search_page_name);
    return;
  }
  if (names_search(settings.libsub)) {
    run.run_log().print("SEARCH: %s is not written, LIBSUB names the library pages' folder so\n",
                        search_page_name);
    return;
  }
  search.wanted = true;
  run.index.extra_links.push_back(
      index_link{search_page_name, "Find a file",
                 "in every library by the words of its name or description."});
  search.folder = std::string(settings.websub.text()) + "/" + search_folder_name;
  // The threads start before the postings, which have a shard for each of them; they take no
  // block before the postings are there.
  search.workers = std::make_unique<search_workers>(
      limits.threads,
      [&run](const search_block& block, std::size_t shard, search_failure& failure) {
        return work_block(block, run.settings(), part_folder{run.output(), run.search.folder},
                          *run.search.postings, run.search.word_groups[shard], shard,
                          run.search.block_texts[shard], run.search.limits.temporary_folder,
                          failure);
      },
      [&run](std::size_t shard) { run.search.postings->end_shard(shard); });
  search.postings =
      make_posting_store(limits.memory_bytes, search.workers->shards(), limits.temporary_folder);
  search.word_groups.resize(search.workers->shards());
  search.block_texts.resize(search.workers->shards());
}

bool search_wanted(const page_run& run) { return run.search.wanted; }

std::size_t search_threads(std::size_t processors) {
  constexpr std::size_t most_threads = 6;
  return std::clamp<std::size_t>(processors > 1 ? processors - 1 : 1, 1, most_threads);
}

void search_page_begun(page_run& run) {
  search_state& search = run.search;
  if (!search.wanted) return;
  const page_settings& settings = run.settings();
  search.stretches.push_back(search_stretch{run.library.library_link_name, search.entries});
  search.library.name = run.library.page_library;
  char encoded[library_name_size * link_bytes_per_byte];
  char* end = append_link_target(encoded, run.library.library_link_name, link_use::address);
  search.library.href = run.links.library_folder +
                        std::string(encoded, static_cast<std::size_t>(end - encoded)) + ".htm";
  search.library.files_href = settings.access_mode == access_kind::no_links
                                  ? std::string()
                                  : files_href(run.links, run.library.library_link_name);
  ++search.library_serial;
}

page_status index_search_entry(page_run& run, const std::uint8_t* r, const entry_links& links) {
  search_state& search = run.search;
  if (!search.wanted) return page_status::done;
  search_block& block = open_block(search);
  if (search.open_block_library != search.library_serial) {
    block.libraries.push_back(search.library);
    search.open_block_library = search.library_serial;
  }
  // The record up to its description's text, and a zero byte that ends the text there.
  const std::string_view description = field_text(r, file_record::description);
  const std::size_t size = file_record::description.offset + description.size();
  search_block_entry entry;
  entry.at = static_cast<std::uint32_t>(block.records.size());
  entry.size = static_cast<std::uint32_t>(size + 1);
  entry.library = static_cast<std::uint32_t>(block.libraries.size() - 1);
  entry.linked = links.linked;
  block.records.append(reinterpret_cast<const char*>(r), size);
  block.records += '\0';
  block.entries.push_back(entry);
  ++search.entries;
  if (search.entries % search.limits.block_entries == 0 &&
      search.batch.used == search_workers::batch_blocks) {
    return hand_over_batch(run);
  }
  return page_status::done;
}

page_status write_search(page_run& run) {
  search_state& search = run.search;
  if (hand_over_batch(run) == page_status::failed) return page_status::failed;
  if (!search.workers->finish()) return search_failed(run, search.workers->failure());
  search.workers.reset();
  search.word_groups = {};
  search.block_texts = {};
  if (make_search_folder(run) == page_status::failed) return page_status::failed;
  const auto replaced = replaced_entries(search);
  // The groups of words by their first byte, each built on its own (prefix_tree), on every
  // processor: the walk is over. A group's leaves are packed into word parts as soon as the groups
  // before it are, by whichever thread finds them ready, so that few are held at once.
  struct group {
    std::unique_ptr<prefix_tree> tree;
    bool read = true;
    bool built = false;
    std::atomic<bool> ready{false};
  };
  std::vector<group> groups(256);
  part_packer packer(search, run.output());
  std::vector<busy_record> records;
  std::mutex packing;
  std::atomic<std::size_t> packed{0};  // groups packed, in order
  std::atomic<bool> failed{false};     // a group failed: what follows is not packed
  // Packs the groups ready, in order; on the thread that holds packing.
  const auto pack_ready = [&] {
    while (!failed && packed < groups.size() && groups[packed].ready.load()) {
      group& g = groups[packed];
      bool done = g.read && g.built;
      for (std::size_t i = 0; done && i < g.tree->leaves().size(); ++i) {
        done = packer.add(g.tree->leaves()[i]);
      }
      if (!done) {
        failed = true;
        return;
      }
      for (busy_record& r : g.tree->records()) records.push_back(std::move(r));
      g.tree.reset();
      ++packed;
    }
  };
  run_jobs(groups.size(), search.limits.threads + 1, [&](std::size_t g) {
    group& out = groups[g];
    out.tree =
        std::make_unique<prefix_tree>(part_folder{run.output(), search.folder}, search.entries,
                                      search.limits.part_bytes, static_cast<unsigned char>(g));
    std::vector<std::uint32_t> kept;
    out.read = search.postings->finish_group(
        static_cast<unsigned char>(g),
        [&](std::string_view word, std::vector<std::uint32_t>& entries, bool ascending) {
          std::vector<std::uint32_t>* list = &entries;
          if (!replaced.empty()) {
            if (!ascending) std::sort(entries.begin(), entries.end());
            kept.clear();
            std::size_t r = 0;
            for (std::uint32_t e : entries) {
              while (r < replaced.size() && replaced[r].second <= e) ++r;
              if (r < replaced.size() && replaced[r].first <= e) continue;
              kept.push_back(e);
            }
            list = &kept;
            ascending = true;
          }
          out.tree->add(word, *list, ascending);
        });
    out.built = out.read && out.tree->finish();
    out.ready.store(true);
    // The thread that packs finds this group too, when it is the next one, unless it has just
    // looked: then this thread packs, once the other has done.
    while (packing.try_lock()) {
      pack_ready();
      packing.unlock();
      if (failed || packed == groups.size() || !groups[packed].ready.load()) break;
    }
  });
  pack_ready();
  if (failed) {
    const group& g = groups[packed];
    search.postings.reset();
    if (!g.read) {
      return page_failure(run, "ERROR: could not write a temporary file in %s\n",
                          search.limits.temporary_folder);
    }
    return search_failed(run, g.built ? packer.failure() : g.tree->failure());
  }
  search.postings.reset();
  if (!packer.flush()) return search_failed(run, packer.failure());
  if (write_directory(run, packer.firsts(), records, replaced) == page_status::failed ||
      remove_stale_parts(run, packer.firsts().size(), records) == page_status::failed ||
      write_page(run) == page_status::failed) {
    return page_status::failed;
  }
  run.output().console().put("\bfinished search\n");
  return page_status::done;
}
