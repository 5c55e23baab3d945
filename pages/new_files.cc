#include "pages/new_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "pages/charset.h"
#include "pages/escape_html.h"
#include "pages/library_pages.h"
#include "pages/link_target.h"
#include "pages/page_parts.h"
#include "pages/text_helpers.h"

namespace {

// Which of two kept files comes first on the page: the newer, and of one date the one walked
// first. The heap keeps the file that comes last at its front, the first to give up.
bool comes_first(const new_file_slot& a, const new_file_slot& b) {
  if (a.day != b.day) return a.day > b.day;
  return a.walk_order < b.walk_order;
}

struct slot_order {
  const std::vector<new_file_slot>* slots;
  bool operator()(int a, int b) const {
    return comes_first((*slots)[static_cast<std::size_t>(a)],
                       (*slots)[static_cast<std::size_t>(b)]);
  }
};

// The civil date of a day number (the inverse of day_number).
void civil_date(std::int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

// "YYYY-MM-DD".
std::string iso_date(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// "+HH:MM" or "-HH:MM".
std::string zone_text(long offset_seconds) {
  // No zone lies a day or more from UTC.
  const long minutes =
      std::min((offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60, 23L * 60 + 59);
  char text[48];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

// Text for the feed: code page 437 converted to UTF-8, the control characters XML forbids left out
// (all below 0x20 but the tab and the line feed), and the characters XML gives a meaning escaped.
void append_xml_text(std::string& out, std::string_view text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n') continue;
    switch (c) {
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '&':
        out += "&amp;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      default:
        break;
    }
    char sequence[page_bytes_per_catalogue_byte];
    out.append(sequence, append_catalogue_byte(sequence, u));
  }
}

std::string xml_text(std::string_view text) {
  std::string out;
  append_xml_text(out, text);
  return out;
}

// An address or a part of one the configuration gives (SITEURL, LIBSUB, the FTP link's start):
// bytes from 0x7F, control bytes, the blank and the characters an address may not hold are
// percent-encoded; its own "%", "#", "?" and "&" are kept, as the operator wrote them. Names are
// written by append_link_target.
void append_configured_address(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool encode = u >= 0x7F || u <= 0x20 || std::strchr("\"<>\\^`{|}", c) != nullptr;
    if (encode) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0x0F];
    } else {
      out += c;
    }
  }
}

std::string lower_text(std::string_view text) {
  std::string out(text);
  lower_in_place(out.data());
  return out;
}

// The host of an absolute address: after "://" and any "user@", up to the port, path, query or
// fragment. A host in brackets (an IPv6 address) keeps them.
std::string address_host(std::string_view address) {
  std::size_t start = address.find("://");
  if (start == std::string_view::npos) return {};
  start += 3;
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  std::string_view authority = address.substr(start, end - start);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    return std::string(
        authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// SITEURL as the base of every address of the feed, ending with "/".
std::string feed_base(const page_settings& settings) {
  std::string base;
  append_configured_address(base, settings.siteurl.value);
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::string feed_title(const page_settings& settings) {
  return "New files at " + address_host(settings.siteurl.value);
}

// The lines a default head gains for the feed: its LINK line, when the feed is written.
std::string feed_head_lines(const page_run& run) {
  if (!run.new_files.feed_wanted) return {};
  return "<LINK REL=\"alternate\" TYPE=\"application/atom+xml\" TITLE=\"" +
         html_text(feed_title(run.settings())) + "\" HREF=\"" + new_files_feed_name + "\">\n";
}

// The kept files, first on the page first.
std::vector<int> page_order(const new_files_state& state) {
  std::vector<int> order = state.heap;
  std::sort(order.begin(), order.end(), slot_order{&state.slots});
  return order;
}

page_status write_page(const page_run& run, const std::vector<int>& order) {
  const page_settings& settings = run.settings();
  const new_files_state& state = run.new_files;
  const std::string path = spr("%s/%s", settings.websub.text(), new_files_page_name);
  auto file = run.output().create(path);
  if (!file) return page_failure(run, "ERROR: could not open %s\n", path);
  dos::text_writer& page = *file;

  if (auto head = open_page_part(run, settings.newhead, "NEWHEAD", unset_part::quiet)) {
    copy_text(*head, page, run.input);
  } else {
    put_default_head(page, pages_in_utf8(settings), feed_head_lines(run), "New files", "New files");
  }

  int year = 0, month = 0, day = 0;
  civil_date(state.today - settings.newfiles_days, &year, &month, &day);
  const std::string first = iso_date(year, month, day);
  civil_date(state.today, &year, &month, &day);
  const std::string last = iso_date(year, month, day);
  page.print("<P>\nFiles dated %s to %s, newest first.\n", first.c_str(), last.c_str());
  if (state.new_count > order.size()) {
    page.print("<P>\nThe %zu newest of %llu new files are listed.\n", order.size(),
               static_cast<unsigned long long>(state.new_count));
  }
  page.put("<BR>\n<PRE>\n");

  for (int i : order) {
    const new_file_slot& s = state.slots[static_cast<std::size_t>(i)];
    page.put("\n");
    put_library_link(page, run.links.library_folder, s.link_name, s.library,
                     pages_in_utf8(settings));
    write_file_entry(run, page, s.record,
                     entry_links{s.link_name, s.linked, run.links.files_from_site});
  }

  page.put("</PRE>\n");
  write_credit_lines(page);
  if (auto foot = open_page_part(run, settings.newfoot, "NEWFOOT", unset_part::quiet)) {
    page.put("<HR>\n");
    copy_text(*foot, page, run.input);
  } else {
    page.put("</BODY></HTML>\n");
  }
  return check_page_closed(run, page.close(), path);
}

// The lines of a description as its entry shows them: the pieces ended by a CR, empty ones
// skipped, each cut after escape_limit characters; text after the last CR is not shown.
std::string summary_text(const std::uint8_t* record) {
  const std::string_view field = field_text(record, file_record::description);
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t cr = field.find('\r', at);
    if (cr == std::string_view::npos) break;
    std::string_view line = field.substr(at, cr - at);
    at = cr + 1;
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    append_xml_text(out, line.substr(0, escape_limit));
  }
  return out;
}

page_status write_feed(const page_run& run, const std::vector<int>& order) {
  const page_settings& settings = run.settings();
  const new_files_state& state = run.new_files;
  const std::string path = spr("%s/%s", settings.websub.text(), new_files_feed_name);
  auto file = run.output().create(path);
  if (!file) return page_failure(run, "ERROR: could not open %s\n", path);
  dos::text_writer& feed = *file;
  const std::string base = feed_base(settings);
  const std::string feed_id = base + new_files_feed_name;
  const std::string host = xml_text(address_host(settings.siteurl.value));
  const dos::local_reading& t = state.run_time;
  char updated[64];
  std::snprintf(updated, sizeof updated, "%sT%02d:%02d:%02d%s",
                iso_date(t.year, t.month, t.day).c_str(), t.hour, t.minute, t.second,
                zone_text(t.utc_offset_seconds).c_str());

  feed.put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
  feed.put("<feed xmlns=\"http://www.w3.org/2005/Atom\">\n");
  feed.print("<id>%s</id>\n", xml_text(feed_id).c_str());
  feed.print("<title>%s</title>\n", xml_text(feed_title(settings)).c_str());
  feed.print("<author><name>%s</name></author>\n", host.c_str());
  feed.print("<updated>%s</updated>\n", updated);
  feed.print("<link rel=\"self\" type=\"application/atom+xml\" href=\"%s\"/>\n",
             xml_text(feed_id).c_str());
  feed.print("<link rel=\"alternate\" type=\"text/html\" href=\"%s\"/>\n",
             xml_text(base + new_files_page_name).c_str());
  feed.print("<generator>%s</generator>\n", program_name_and_version);

  std::string folder;
  append_configured_address(folder, run.links.library_folder);
  // Links to the files: from SITEURL into the site's own tree, or to the FTP server.
  std::string files = settings.access_mode == access_kind::direct ? base : std::string();
  append_configured_address(files, run.links.files_from_site);
  // An entry's id is its library, name as linked and date. Two entries that agree in all three
  // (the same name twice, names that differ only in letter case) are told apart by a number after
  // the first of them, counted in the order of their records' positions: the order of the records
  // in the file, which the Btrieve file and its SQLite form share, so both give the same ids.
  struct entry_name {
    std::string library_part, name_part, key;
    std::string suffix;
  };
  std::vector<entry_name> names(order.size());
  std::map<std::string, std::vector<std::size_t>> twins;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const new_file_slot& s = state.slots[static_cast<std::size_t>(order[k])];
    int year = 0, month = 0, day = 0;
    civil_date(s.day, &year, &month, &day);
    entry_name& n = names[k];
    append_link_target(n.library_part, s.link_name, link_use::address);
    append_link_target(n.name_part, lower_text(field_text(s.record, file_record::name)),
                       link_use::address);
    n.key = n.library_part + "/" + n.name_part + "/" + iso_date(year, month, day);
    twins[n.key].push_back(k);
  }
  for (auto& [key, entries] : twins) {
    if (entries.size() < 2) continue;
    std::stable_sort(entries.begin(), entries.end(), [&](std::size_t a, std::size_t b) {
      return state.slots[static_cast<std::size_t>(order[a])].position <
             state.slots[static_cast<std::size_t>(order[b])].position;
    });
    for (std::size_t t = 1; t < entries.size(); ++t) {
      names[entries[t]].suffix = "/" + std::to_string(t + 1);
    }
  }

  for (std::size_t k = 0; k < order.size(); ++k) {
    const new_file_slot& s = state.slots[static_cast<std::size_t>(order[k])];
    const std::string_view name = field_text(s.record, file_record::name);
    int year = 0, month = 0, day = 0;
    civil_date(s.day, &year, &month, &day);
    const std::string date = iso_date(year, month, day);
    const std::string& library_part = names[k].library_part;
    const std::string& name_part = names[k].name_part;
    std::string id = feed_id + "#" + names[k].key + names[k].suffix;
    std::string page_link = base + folder + library_part + ".htm";

    feed.put("<entry>\n");
    feed.print("<id>%s</id>\n", xml_text(id).c_str());
    std::string title = xml_text(s.library);
    title += ": ";
    append_xml_text(title, name);
    feed.print("<title>%s</title>\n", title.c_str());
    feed.print("<updated>%sT00:00:00%s</updated>\n", date.c_str(),
               zone_text(run.input.zone(year, month, day)).c_str());
    feed.print("<link rel=\"alternate\" type=\"text/html\" href=\"%s\"/>\n",
               xml_text(page_link).c_str());
    if (s.linked) {
      const std::string file_link = files + library_part + "/" + name_part;
      const std::int32_t size = field_i32(s.record, file_record::size_field);
      if (size > 0) {
        feed.print("<link rel=\"enclosure\" href=\"%s\" length=\"%ld\"/>\n",
                   xml_text(file_link).c_str(), static_cast<long>(size));
      } else {
        feed.print("<link rel=\"enclosure\" href=\"%s\"/>\n", xml_text(file_link).c_str());
      }
    }
    const std::string summary = summary_text(s.record);
    if (!summary.empty()) feed.print("<summary>%s</summary>\n", summary.c_str());
    feed.put("</entry>\n");
  }
  feed.put("</feed>\n");
  return check_page_closed(run, feed.close(), path);
}

}  // namespace

std::int64_t day_number(int year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void begin_new_files(page_run& run, const dos::local_reading& run_time) {
  const page_settings& settings = run.settings();
  new_files_state& state = run.new_files;
  state = new_files_state{};
  state.run_time = run_time;
  if (settings.newfiles_days <= 0) return;
  // The index page would be overwritten: neither file is written then.
  if (settings.liblist.set && equal_ignoring_case(settings.liblist.text(), new_files_page_name)) {
    run.run_log().print("NEWFILES: %s is not written, LIBLIST names the index page so\n",
                        new_files_page_name);
    return;
  }
  state.page_wanted = true;
  run.index.extra_links.push_back(
      index_link{new_files_page_name, "New files",
                 "of the last " + std::to_string(settings.newfiles_days) + " days."});
  if (settings.siteurl.set) {
    if (settings.liblist.set && equal_ignoring_case(settings.liblist.text(), new_files_feed_name)) {
      run.run_log().print("SITEURL: %s is not written, LIBLIST names the index page so\n",
                          new_files_feed_name);
    } else {
      state.feed_wanted = true;
      run.index.head_lines += feed_head_lines(run);
    }
  }
  state.today = day_number(run_time.year, run_time.month, run_time.day);
  state.slots.reserve(max_new_files);
  state.heap.reserve(max_new_files);
}

bool new_files_page_wanted(const page_run& run) { return run.new_files.page_wanted; }
bool new_files_feed_wanted(const page_run& run) { return run.new_files.feed_wanted; }

bool admit_new_file(page_run& run, const std::uint8_t* r) {
  new_files_state& state = run.new_files;
  if (!state.page_wanted) return false;
  int year = 0, month = 0, day = 0;
  if (!decode_file_date(field_text(r, file_record::date), &year, &month, &day)) return false;
  const std::int64_t n = day_number(year, month, day);
  if (n > state.today || n < state.today - run.settings().newfiles_days) return false;
  ++state.new_count;
  state.admitted_day = n;
  // A file walked later comes after every kept file of its date: it is kept while there is room,
  // and afterwards only when it is newer than the file at the heap's front.
  if (state.heap.size() < static_cast<std::size_t>(max_new_files)) return true;
  return n > state.slots[static_cast<std::size_t>(state.heap.front())].day;
}

void keep_new_file(page_run& run, const std::uint8_t* r, std::string_view library,
                   const entry_links& links, std::uint32_t position) {
  new_files_state& state = run.new_files;
  const slot_order order{&state.slots};
  int slot = 0;
  if (state.heap.size() < static_cast<std::size_t>(max_new_files)) {
    slot = static_cast<int>(state.slots.size());
    state.slots.emplace_back();
  } else {
    std::pop_heap(state.heap.begin(), state.heap.end(), order);
    slot = state.heap.back();
    state.heap.pop_back();
  }
  new_file_slot& s = state.slots[static_cast<std::size_t>(slot)];
  s.day = state.admitted_day;
  s.walk_order = state.walked++;
  s.position = position;
  s.linked = links.linked;
  const std::size_t n = std::min(library.size(), library_name_size - 1);
  std::memcpy(s.library, library.data(), n);
  s.library[n] = '\0';
  const std::size_t m = std::min(links.library_link_name.size(), library_name_size - 1);
  std::memcpy(s.link_name, links.library_link_name.data(), m);
  s.link_name[m] = '\0';
  std::memcpy(s.record, r, file_record::size);
  state.heap.push_back(slot);
  std::push_heap(state.heap.begin(), state.heap.end(), order);
}

page_status write_new_files(page_run& run) {
  const std::vector<int> order = page_order(run.new_files);
  if (write_page(run, order) == page_status::failed) return page_status::failed;
  if (run.new_files.feed_wanted && write_feed(run, order) == page_status::failed) {
    return page_status::failed;
  }
  run.output().console().put("\bfinished new-files\n");
  return page_status::done;
}
