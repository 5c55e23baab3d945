// Every link of every page, followed by a real browser: a board whose library and file names hold
// "&" (alone, as in "&copy" and "&amp;", with and without the ";"), bytes from 0x80, the
// characters a URL gives a meaning and a backslash, run with CHARSET set and unset, LIBSUB set and
// unset. Headless Chromium opens the index page from disk and then, one window each, every page
// it links to in the site; for every link of every page it reports the address it would ask for
// (a.href). Each such address must name, byte for byte, a file that exists: the pages, and the
// download files put where ACCESS=DIRECT links them. Every page the run wrote must be reached.
// The feed's addresses, under SITEURL, must lead to the same files. Skipped where no Chromium is
// installed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/catalogue.h"
#include "tests/support/new_files_run.h"
#include "tests/support/program_run.h"

namespace {

using test_support::file_spec;
using test_support::library_spec;

std::string chromium() {
  if (const char* named = std::getenv("CHROMIUM"); named != nullptr && *named != '\0') {
    return named;
  }
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// The names as stored: a library name (at most 8 characters) and its files.
struct library_case {
  std::string library;
  std::vector<std::string> files;
};

const std::vector<library_case> board = {
    {"GAMES", {"DOOM.ZIP"}},
    {"R&D", {"A&B.ZIP", "C&COPY.TXT"}},
    {"Y&COPY", {"X&AMP;.ZIP", "&AMP.ZIP"}},
    {"A&AMP;", {"&LT;B&GT;.ZIP"}},
    {"&AMP", {"&REG.TXT", "&REG;.TXT"}},
    {"CAF\x82", {"\x82T\xE9.ZIP", "\xC9\xCD\xBB.TXT"}},
    {"\xC9\xCD\xBB", {"\xFF\x80.ZIP"}},
    {"URL#%?", {"A#1.ZIP", "100%.ZIP", "WHY?.ZIP", "A B.ZIP", "BACK\\SL.ZIP"}},
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The bytes an address stands for: its percent escapes undone.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The page that walks the site in the browser: it opens the index page in a window of its own,
// lists the address of every link there, and goes on with every page of the site that a link
// names, each once. Its lines: "PAGE address characterset", "LINK address", "UNLOADED address"
// for a page that gave no document within five seconds (of the browser's virtual time: a missing
// file), then "DONE".
const char crawler[] = R"(<html><body><pre id="out"></pre><script>
const out = document.getElementById('out');
const site = new URL('web/', location.href).href;
const queue = [site + 'index.htm'];
const seen = new Set(queue);
let windows = 0;
function next() {
  if (queue.length === 0) { out.textContent += 'DONE\n'; return; }
  const url = queue.shift();
  const w = window.open(url, 'page' + windows++);
  if (!w) { out.textContent += 'BLOCKED ' + url + '\n'; return; }
  let settled = false;
  const timer = setTimeout(() => {
    if (settled) return;
    settled = true;
    out.textContent += 'UNLOADED ' + url + '\n';
    w.close();
    next();
  }, 5000);
  w.onload = () => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    const doc = w.document;
    out.textContent += 'PAGE ' + doc.URL + ' ' + doc.characterSet + '\n';
    for (const a of doc.querySelectorAll('a[href]')) {
      out.textContent += 'LINK ' + a.href + '\n';
      const target = a.href.split('#')[0];
      if (target.startsWith(site) && target.endsWith('.htm') && !seen.has(target)) {
        seen.add(target);
        queue.push(target);
      }
    }
    w.close();
    next();
  };
}
next();
</script></body></html>
)";

struct crawl {
  std::vector<std::string> pages;  // as the browser names them
  std::vector<std::string> links;
  std::vector<std::string> unloaded;
  std::vector<std::string> charsets;
  bool done = false;
  std::string output;
};

crawl walk(const std::string& browser, const test_support::scratch_dir& dir) {
  dir.write("crawl.htm", crawler);
  const std::vector<std::string> args = {"--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--allow-file-access-from-files",
                                         "--disable-popup-blocking",
                                         "--virtual-time-budget=60000",
                                         "--user-data-dir=" + dir / "profile",
                                         "--dump-dom",
                                         "file://" + dir / "crawl.htm"};
  const auto r = test_support::run_program(browser, args, dir.path(), 180);
  crawl c;
  c.output = r.out;
  const std::size_t start = r.out.find("<pre id=\"out\">");
  const std::size_t end = r.out.find("</pre>");
  if (start == std::string::npos || end == std::string::npos) return c;
  std::string text = r.out.substr(start + 14, end - start - 14);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();
    const std::string line = text.substr(at, line_end - at);
    at = line_end + 1;
    if (line.rfind("PAGE ", 0) == 0) {
      const std::size_t blank = line.rfind(' ');
      c.pages.push_back(line.substr(5, blank - 5));
      c.charsets.push_back(line.substr(blank + 1));
    } else if (line.rfind("LINK ", 0) == 0) {
      // The serializer writes & < > of the text as entities.
      std::string link = line.substr(5);
      for (std::size_t p = 0; (p = link.find("&amp;", p)) != std::string::npos; ++p) {
        link.replace(p, 5, "&");
      }
      c.links.push_back(link);
    } else if (line.rfind("UNLOADED ", 0) == 0) {
      c.unloaded.push_back(line.substr(9));
    } else if (line == "DONE") {
      c.done = true;
    }
  }
  return c;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

struct site_case {
  const char* what;
  bool utf8;
  bool libsub;
};

TEST(browser_links, every_link_of_every_page_leads_to_the_bytes_of_an_existing_file) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no Chromium (install Debian's chromium, or set CHROMIUM)";
  const site_case cases[] = {
      {"without CHARSET, without LIBSUB", false, false},
      {"without CHARSET, with LIBSUB", false, true},
      {"with CHARSET=UTF-8, without LIBSUB", true, false},
      {"with CHARSET=UTF-8, with LIBSUB", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::scratch_dir dir;
    std::vector<library_spec> libraries;
    std::vector<file_spec> files;
    for (const auto& l : board) {
      library_spec spec;
      spec.library = l.library;
      spec.title = "Library " + l.library;
      libraries.push_back(spec);
      for (const auto& name : l.files) {
        file_spec f;
        f.library = l.library;
        f.name = name;
        f.date = test_support::run_day(-1);
        f.description = "The file " + name + "\r";
        files.push_back(f);
      }
    }
    test_support::write_catalogue(dir.path(), libraries, files);
    const std::string folder = c.libsub ? "web/libs/" : "web/";
    dir.make_dir(folder);
    dir.write("qx_www.cfg", std::string("WEBSUB=web\r\nLIBLIST=index.htm\r\nACCESS=DIRECT\r\n") +
                                "NEWFILES=7\r\nSITEURL=https://bbs.example.org/files/\r\n" +
                                (c.libsub ? "LIBSUB=libs\r\n" : "") +
                                (c.utf8 ? "CHARSET=UTF-8\r\n" : ""));
    const auto run = test_support::run_at(dir.path(), 0);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // The download files, where the library pages link them.
    std::set<std::string> expected_pages = {dir / "web/index.htm", dir / "web/new-files.htm"};
    for (const auto& l : board) {
      const std::string library = folder + lower(l.library);
      expected_pages.insert(dir / (library + ".htm"));
      std::filesystem::create_directories(dir / library);
      for (const auto& name : l.files) dir.write(library + "/" + lower(name), "download " + name);
    }

    const crawl found = walk(browser, dir);
    ASSERT_TRUE(found.done) << "the walk did not end; Chromium gave:\n" << found.output;
    std::set<std::string> reached;
    for (std::size_t i = 0; i < found.pages.size(); ++i) {
      ASSERT_EQ(found.pages[i].rfind("file://", 0), 0u) << found.pages[i];
      reached.insert(percent_decoded(found.pages[i].substr(7)));
      // Without CHARSET the page declares none and holds bytes that are no UTF-8: the browser
      // reads it in an 8-bit encoding of its own choosing (windows-1252 in an English locale).
      EXPECT_EQ(found.charsets[i] == "UTF-8", c.utf8) << found.pages[i] << " " << found.charsets[i];
    }
    EXPECT_EQ(reached, expected_pages) << "the pages the browser reached from the index";
    for (const std::string& page : found.unloaded) ADD_FAILURE() << "no page at " << page;
    std::size_t followed = 0;
    for (const std::string& link : found.links) {
      if (link.rfind("http", 0) == 0) continue;  // the credit line's address
      ASSERT_EQ(link.rfind("file://", 0), 0u) << link;
      const std::string path = percent_decoded(link.substr(7));
      EXPECT_TRUE(exists(path)) << "the link " << link << " leads nowhere";
      ++followed;
    }
    // Each library: a line of the index and one on the page of new files per file, and each file
    // on its page and there; the index's link to the page of new files.
    std::size_t file_count = 0;
    for (const auto& l : board) file_count += l.files.size();
    EXPECT_EQ(followed, board.size() + 3 * file_count + 1);

    // The feed: every address under SITEURL names an existing file of the site the same way.
    const std::string feed = dir.read("web/new-files.xml");
    const std::string base = "https://bbs.example.org/files/";
    std::size_t feed_links = 0;
    for (std::size_t at = 0; (at = feed.find("href=\"", at)) != std::string::npos;) {
      at += 6;
      std::string address = feed.substr(at, feed.find('"', at) - at);
      for (std::size_t p = 0; (p = address.find("&amp;", p)) != std::string::npos; ++p) {
        address.replace(p, 5, "&");
      }
      ASSERT_EQ(address.rfind(base, 0), 0u) << address;
      const std::string path = dir / ("web/" + percent_decoded(address.substr(base.size())));
      EXPECT_TRUE(exists(path)) << "the feed's address " << address << " leads nowhere";
      ++feed_links;
    }
    EXPECT_EQ(feed_links, 2 + 2 * file_count);  // self, alternate; per entry its page and file
  }
}

}  // namespace
