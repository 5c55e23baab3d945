#include "pages/search_index.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/case_blind_names.h"
#include "dos/file_system.h"
#include "dos/temporary_file.h"
#include "pages/charset.h"
#include "pages/escape_html.h"
#include "pages/find_files_script.h"
#include "pages/index_page.h"
#include "pages/link_target.h"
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

void append_list_number(std::string& out, std::uint32_t value) {
  char digits[8];
  int n = 0;
  digits[n++] = last_digits[value & 31];
  value >>= 5;
  while (value != 0) {
    digits[n++] = more_digits[value & 31];
    value >>= 5;
  }
  while (n > 0) out += digits[--n];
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
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04X", code & 0xFFFF);
  out += text;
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

std::string part_path(const search_state& search, std::string_view name) {
  return search.folder + "/" + std::string(name) + ".js";
}

// Writes a part: the script qx_find_part("NAME",DATA), one line. Its folder is made the first
// time it is missing.
void write_part(page_run& run, std::string_view name, std::string_view data) {
  search_state& search = run.search;
  const std::string path = part_path(search, name);
  auto file = dos::create_text_file(path);
  if (!file && !search.folder_made) {
    // The folder is made the first time; a folder that is there already is one to write in.
    if (!dos::files().make_directory(search.folder) && !dos::files().folder_names(search.folder)) {
      page_failure("ERROR: could not mkdir(%s)\n", search.folder.c_str(), run.run_log());
    }
    file = dos::create_text_file(path);
  }
  search.folder_made = true;
  if (!file) page_failure("ERROR: could not open %s\n", path.c_str(), run.run_log());
  file->put("qx_find_part(\"");
  file->put(name);
  file->put("\",");
  file->put(data);
  file->put(")\n");
  check_page_closed(file->close(), path, run.run_log());
  search.bytes_written += name.size() + data.size() + 20;
  ++search.parts_written;
}

void flush_block(page_run& run) {
  search_state& search = run.search;
  if (search.block.empty()) return;
  const std::uint32_t block = (search.entries - 1) / search.limits.block_entries;
  std::string data = "[[";
  for (std::size_t i = 0; i < search.block_libraries.size(); ++i) {
    if (i > 0) data += ',';
    data += '[';
    append_quoted_text(data, search.block_libraries[i].name);
    data += ',';
    append_quoted_bytes(data, search.block_libraries[i].href);
    data += ',';
    append_quoted_bytes(data, search.block_libraries[i].files_href);
    data += ']';
  }
  data += "]";
  data += search.block;
  data += ']';
  char name[24];
  std::snprintf(name, sizeof name, "e%u", block);
  write_part(run, name, data);
  search.block.clear();
  search.block_libraries.clear();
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

// The folder of the library pages from WEBSUB: "LIBSUB/", or nothing.
std::string pages_folder(const page_settings& settings) {
  return settings.libsub.set ? settings.libsub.value + "/" : std::string();
}

// The start of the links of a library's files from WEBSUB, as its library page links them: into
// the site's tree ("LIBSUB/library/") or to the FTP server ("ftp://FTPNAME LIBPFX/library/"); the
// library's part encoded as every link target is (link_target.h), as an address: the page sets it
// as it is, so the bytes the pages write as entities are percent-encoded too.
std::string files_href(const page_settings& settings, std::string_view link_name) {
  std::string href;
  if (settings.access_mode == access_kind::direct) {
    href = pages_folder(settings);
  } else {
    href = std::string("ftp://") + settings.ftpname.text() + settings.libpfx.text() + "/";
  }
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

// Builds the word parts and the busy beginnings from the words in byte order (see
// search_index.h). The beginnings of the word being added are open, one per length; each adds up
// the bytes its words take in a word part. A beginning that takes more than a part is busy: its
// entries are gathered in a bitmap, every word that comes later under it adds its entries there,
// and its words are written under its longer beginnings. A beginning that fits and lies right
// under a busy one (or is the whole vocabulary) is a leaf: its words are written together, in one
// word part, which takes further leaves while they fit.
class prefix_tree {
 public:
  prefix_tree(page_run& run, std::uint32_t entries)
      : run_(run), entries_(entries), budget_(run.search.limits.part_bytes - part_overhead) {}

  void add(std::string_view word, const std::vector<std::uint32_t>& entries) {
    if (entries.empty()) return;
    std::size_t common = 0;
    while (common < word.size() && common < previous_.size() && word[common] == previous_[common])
      ++common;
    // The beginnings of the word before that this one does not share are complete.
    if (open_ > 0) close_down_to(common);
    pending_word w;
    w.word = std::string(word);
    append_list(w.list, entries.data(), entries.size());
    w.entries = entries;
    const std::size_t size = word.size() + w.list.size() + 6;
    pending_.push_back(std::move(w));
    const std::uint64_t index = pending_base_ + pending_.size() - 1;
    if (levels_.size() <= word.size()) levels_.resize(word.size() + 1);
    for (std::size_t k = open_; k <= word.size(); ++k) {
      levels_[k] = level{};
      levels_[k].first_pending = index;
    }
    open_ = word.size() + 1;
    previous_ = std::string(word);
    for (std::size_t k = 0; k <= word.size(); ++k) {
      level& l = levels_[k];
      l.size += size;
      ++l.words;
      if (l.busy) {
        mark(l, entries);
      } else if (l.size > budget_) {
        become_busy(k);
      }
    }
  }

  void finish() {
    if (open_ > 0) {
      close_down_to(0);
      close(0);
      open_ = 0;
    }
    flush_part();
  }

  const std::vector<std::string>& part_firsts() const { return firsts_; }
  // The busy beginnings as index.js lists them: [PREFIX,LEAST,COUNT,CHUNKS,ID],...
  std::string busy_records() const {
    std::string out;
    for (const busy_record& r : records_) {
      if (!out.empty()) out += ',';
      char numbers[96];
      std::snprintf(numbers, sizeof numbers, ",%zu,%zu,%zu,%zu]", r.least, r.count, r.chunks, r.id);
      out += "[\"" + r.prefix + "\"" + numbers;
    }
    return out;
  }

 private:
  struct pending_word {
    std::string word;
    std::string list;
    std::vector<std::uint32_t> entries;
  };
  struct busy_record {
    std::string prefix;
    std::size_t least, count, chunks, id;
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

  void write_busy(std::size_t k, const level& l) {
    std::vector<std::uint32_t> entries;
    for (std::size_t w = 0; w < l.bits.size(); ++w) {
      std::uint64_t bits = l.bits[w];
      while (bits != 0) {
        const int b = __builtin_ctzll(bits);
        entries.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(b)));
        bits &= bits - 1;
      }
    }
    const std::size_t id = records_.size();
    std::size_t chunks = 0;
    std::size_t at = 0;
    const std::string count = std::to_string(entries.size());
    while (at < entries.size()) {
      std::string data = "{n:" + count + ",p:\"";
      const std::size_t start = at;
      while (at < entries.size() && data.size() + 8 < budget_) {
        append_list_number(data, at == start ? entries[at] : entries[at] - entries[at - 1] - 1);
        ++at;
      }
      data += "\"}";
      char name[48];
      std::snprintf(name, sizeof name, "u%zu-%zu", id, chunks);
      write_part(run_, name, data);
      ++chunks;
    }
    records_.push_back(busy_record{previous_.substr(0, k), k, entries.size(), chunks, id});
  }

  void emit_leaf(std::uint64_t from, std::uint64_t to) {
    if (from >= to) return;
    std::size_t size = 0;
    for (std::uint64_t i = from; i < to; ++i) {
      const pending_word& w = pending_at(i);
      size += w.word.size() + w.list.size() + 6;
    }
    if (!part_.empty() && part_.size() + size > budget_) flush_part();
    for (std::uint64_t i = from; i < to; ++i) {
      const pending_word& w = pending_at(i);
      if (part_.empty()) {
        part_first_ = w.word;
        part_ = "[";
      } else {
        part_ += ',';
      }
      part_ += '"';
      part_ += w.word;
      part_ += "\",\"";
      part_ += w.list;
      part_ += '"';
    }
  }

  void drop_front(std::uint64_t to) {
    while (pending_base_ < to && !pending_.empty()) {
      pending_.pop_front();
      ++pending_base_;
    }
  }

  void flush_part() {
    if (part_.empty()) return;
    part_ += ']';
    char name[24];
    std::snprintf(name, sizeof name, "w%zu", firsts_.size());
    write_part(run_, name, part_);
    firsts_.push_back(part_first_);
    part_.clear();
  }

  page_run& run_;
  std::uint32_t entries_;
  std::size_t budget_;
  std::vector<level> levels_;
  std::size_t open_ = 0;  // levels 0 to open_ - 1 are open
  std::string previous_;
  std::deque<pending_word> pending_;
  std::uint64_t pending_base_ = 0;  // the number of the first pending word
  std::string part_;
  std::string part_first_;
  std::vector<std::string> firsts_;
  std::vector<busy_record> records_;
};

using entry_ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

void write_directory(page_run& run, const prefix_tree& tree, const entry_ranges& replaced) {
  const search_state& search = run.search;
  std::string data = "{n:" + std::to_string(search.entries) +
                     ",b:" + std::to_string(search.limits.block_entries) + ",w:[";
  for (std::size_t i = 0; i < tree.part_firsts().size(); ++i) {
    if (i > 0) data += ',';
    data += '"' + tree.part_firsts()[i] + '"';
  }
  data += "],s:[" + tree.busy_records() + "],d:[";
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    if (i > 0) data += ',';
    data +=
        '[' + std::to_string(replaced[i].first) + ',' + std::to_string(replaced[i].second) + ']';
  }
  data += "]}";
  write_part(run, "index", data);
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

void write_page(page_run& run) {
  const page_settings& settings = run.settings();
  const std::string path = spr("%s/%s", settings.websub.text(), search_page_name);
  auto file = dos::create_text_file(path);
  if (!file) page_failure("ERROR: could not open %s\n", path.c_str(), run.run_log());
  dos::text_writer& page = *file;
  if (auto head = open_page_file(run, settings.searchhead, "SEARCHHEAD")) {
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
  if (auto foot = open_page_file(run, settings.searchfoot, "SEARCHFOOT")) {
    page.put("<HR>\n");
    copy_text(*foot, page, run.input);
  } else {
    page.put("</BODY></HTML>\n");
  }
  check_page_closed(page.close(), path, run.run_log());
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
  search.folder = std::string(settings.websub.text()) + "/" + search_folder_name;
  search.postings = make_posting_store(limits.memory_bytes);
}

bool search_wanted(const page_run& run) { return run.search.wanted; }

std::string search_index_paragraph(const page_run& run) {
  if (!run.search.wanted) return {};
  return std::string("<P>\n<A HREF=\"") + search_page_name +
         "\">Find a file</A> in every library by the words of its name or description.\n";
}

void search_page_begun(page_run& run) {
  search_state& search = run.search;
  if (!search.wanted) return;
  const page_settings& settings = run.settings();
  search.stretches.push_back(search_stretch{run.library.library_link_name, search.entries});
  search.library.name = run.library.page_library;
  char encoded[library_name_size * link_bytes_per_byte];
  char* end = append_link_target(encoded, run.library.library_link_name, link_use::address);
  search.library.href = pages_folder(settings) +
                        std::string(encoded, static_cast<std::size_t>(end - encoded)) + ".htm";
  search.library.files_href = settings.access_mode == access_kind::no_links
                                  ? std::string()
                                  : files_href(settings, run.library.library_link_name);
}

void index_search_entry(page_run& run, const std::uint8_t* r, const entry_links& links) {
  search_state& search = run.search;
  if (!search.wanted) return;
  const page_settings& settings = run.settings();
  const std::uint32_t entry = search.entries++;
  if (search.block_libraries.empty() || search.block_libraries.back().href != search.library.href) {
    search.block_libraries.push_back(search.library);
  }
  std::string& block = search.block;
  block += ",[";
  block += std::to_string(search.block_libraries.size() - 1);
  block += ',';
  const std::string_view name = field_text(r, file_record::name);
  append_quoted_text(block, name);
  block += ',';
  if (links.linked) {
    bool as_name = false;
    const std::string part = file_part(name, &as_name);
    if (as_name) {
      block += '1';
    } else {
      append_quoted_bytes(block, part);
    }
  } else {
    block += '0';
  }
  block += ',';
  char columns[entry_columns_bound];
  const char* columns_end = add_entry_columns(columns, settings, r);
  append_quoted_text(block,
                     std::string_view(columns, static_cast<std::size_t>(columns_end - columns)));

  posting_store& postings = *search.postings;
  bool stored = true;
  auto add_word = [&](std::string_view word) {
    if (word.size() >= shortest_indexed_word) stored = postings.add(word, entry) && stored;
  };
  for_each_search_word(name, search.word_buffer, add_word);
  for_each_shown_line(r, [&](std::string_view line) {
    block += ',';
    append_quoted_text(block, line);
    for_each_search_word(line, search.word_buffer, add_word);
  });
  for_each_search_word(search.library.name, search.word_buffer, add_word);
  block += ']';
  if (!stored) {
    const std::string folder = dos::temporary_file::folder();
    page_failure("ERROR: could not write a temporary file in %s\n", folder.c_str(), run.run_log());
  }
  if (search.entries % search.limits.block_entries == 0) flush_block(run);
}

void write_search(page_run& run) {
  search_state& search = run.search;
  flush_block(run);
  const auto replaced = replaced_entries(search);
  prefix_tree tree(run, search.entries);
  std::vector<std::uint32_t> kept;
  const bool read = search.postings->finish(
      [&](std::string_view word, const std::vector<std::uint32_t>& entries) {
        const std::vector<std::uint32_t>* list = &entries;
        if (!replaced.empty()) {
          kept.clear();
          std::size_t r = 0;
          for (std::uint32_t e : entries) {
            while (r < replaced.size() && replaced[r].second <= e) ++r;
            if (r < replaced.size() && replaced[r].first <= e) continue;
            kept.push_back(e);
          }
          list = &kept;
        }
        tree.add(word, *list);
      });
  if (!read) {
    const std::string folder = dos::temporary_file::folder();
    page_failure("ERROR: could not write a temporary file in %s\n", folder.c_str(), run.run_log());
  }
  tree.finish();
  search.postings.reset();
  write_directory(run, tree, replaced);
  write_page(run);
  dos::console().put("\bfinished search\n");
}
