// Whole-program tests of a page that cannot be written: the run reports it on the console and in
// the log, then writes nothing more and ends with exit code 1. The index page keeps no end it had
// not been given, no "finished" line follows the message, no later page is written, and the
// closing line never comes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dos/file_system.h"
#include "run/run.h"
#include "tests/support/catalogue.h"
#include "tests/support/in_process.h"
#include "tests/support/scratch_dir.h"

namespace {

// The host's files, but for one path: its create fails, or its close, or (a folder) it can be
// neither made nor read.
class failing_path : public dos::file_system {
 public:
  enum class fails { create, close, folder };
  failing_path(std::string path, fails how) : path_(std::move(path)), how_(how) {}

  std::unique_ptr<dos::byte_sink> create(const std::string& path) override {
    if (path == path_ && how_ == fails::create) return nullptr;
    auto sink = host().create(path);
    if (sink && path == path_ && how_ == fails::close) {
      return std::make_unique<failing_close>(std::move(sink));
    }
    return sink;
  }
  std::unique_ptr<dos::byte_sink> open_append(const std::string& path) override {
    return host().open_append(path);
  }
  std::unique_ptr<dos::byte_source> open_read(const std::string& path) override {
    return host().open_read(path);
  }
  std::optional<std::int64_t> file_size(const std::string& path) override {
    return host().file_size(path);
  }
  bool make_directory(const std::string& path) override {
    return !(path == path_ && how_ == fails::folder) && host().make_directory(path);
  }
  std::optional<std::vector<std::string>> folder_names(const std::string& path) override {
    if (path == path_ && how_ == fails::folder) return std::nullopt;
    return host().folder_names(path);
  }
  bool remove_file(const std::string& path) override { return host().remove_file(path); }

 private:
  class failing_close : public dos::byte_sink {
   public:
    explicit failing_close(std::unique_ptr<dos::byte_sink> inner) : inner_(std::move(inner)) {}
    bool write(const char* data, std::size_t size) override { return inner_->write(data, size); }
    bool close() override {
      inner_->close();
      return false;
    }

   private:
    std::unique_ptr<dos::byte_sink> inner_;
  };

  static dos::file_system& host() { return dos::host_files(); }

  std::string path_;
  fails how_;
};

// Three shown libraries, A, B and C, with files new enough for the page of new files; B has so
// many (more than a batch of blocks: 4 of 128 entries) that the search index hands its first
// blocks to its threads while B is walked.
void write_board(const test_support::scratch_dir& dir) {
  std::vector<test_support::library_spec> libraries;
  for (const char* name : {"A", "B", "C"}) {
    test_support::library_spec l;
    l.library = name;
    l.title = std::string("Library ") + name;
    libraries.push_back(l);
  }
  std::vector<test_support::file_spec> files;
  files.push_back({"A", "ONE.ZIP", "1030916", "0000000000000001", 100, "The first file\r"});
  for (int i = 0; i < 600; ++i) {
    files.push_back({"B", "F" + std::to_string(1000 + i) + ".ZIP", "1030916", "0000000000000002",
                     200 + i, "A file of the second library\r"});
  }
  files.push_back({"C", "LAST.ZIP", "1030916", "0000000000000003", 300, "The last file\r"});
  test_support::write_catalogue(dir.path(), libraries, files);
  dir.write("qx_www.cfg",
            "WEBSUB=site\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nNEWFILES=36500\r\n"
            "SITEURL=https://bbs.example.org/\r\nSEARCH=YES\r\n");
  dir.make_dir("site/libs");
}

TEST(page_failure, after_a_page_that_cannot_be_written_nothing_more_is_written) {
  using fails = failing_path::fails;
  struct failure_case {
    const char* path;
    fails how;
    const char* message;
    std::vector<std::string> finished;  // the "finished" lines before the message, in order
    bool index_ended;                   // the index page has its end
    std::vector<std::string> absent;    // files the run never began
  };
  // What comes after the walk, in the order it is written: the page of new files, its feed, the
  // search index's directory and the search page.
  const std::string new_page = "site/new-files.htm", feed = "site/new-files.xml",
                    directory = "site/find-files/index.js", search_page = "site/find-files.htm";
  const failure_case cases[] = {
      // A library page whose create fails; its folder is there, so making it fails.
      {"site/libs/b.htm",
       fails::create,
       "ERROR: could not mkdir(site/libs)\n",
       {"A"},
       false,
       {"site/libs/b.htm", "site/libs/c.htm", new_page, feed, directory, search_page}},
      // The page before it cannot be closed when the next library begins.
      {"site/libs/a.htm",
       fails::close,
       "ERROR: could not write site/libs/a.htm\n",
       {},
       false,
       {"site/libs/b.htm", "site/libs/c.htm", new_page, feed, directory, search_page}},
      // The search index's folder, first needed while B is walked.
      {"site/find-files",
       fails::folder,
       "ERROR: could not mkdir(site/find-files)\n",
       {"A"},
       false,
       {"site/libs/c.htm", new_page, feed, directory, search_page}},
      // The index page, ended and closed before the last library page is finished.
      {"site/index.htm",
       fails::close,
       "ERROR: could not write site/index.htm\n",
       {"A", "B"},
       true,
       {new_page, feed, directory, search_page}},
      {"site/new-files.htm",
       fails::create,
       "ERROR: could not open site/new-files.htm\n",
       {"A", "B", "C"},
       true,
       {new_page, feed, directory, search_page}},
      {"site/new-files.xml",
       fails::close,
       "ERROR: could not write site/new-files.xml\n",
       {"A", "B", "C"},
       true,
       {directory, search_page}},
      {"site/find-files.htm",
       fails::create,
       "ERROR: could not open site/find-files.htm\n",
       {"A", "B", "C", "new-files"},
       true,
       {search_page}},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::scratch_dir dir;
    write_board(dir);
    const auto result = test_support::run_in_process(dir.path(), [&c](run_options& options) {
      options.files = new failing_path(c.path, c.how);  // kept until the child ends
    });
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    EXPECT_EQ(result.err, "");

    // The console: the progress marks and "finished" lines up to the failure, then its message
    // as the last thing written.
    const std::string& out = result.out;
    ASSERT_GE(out.size(), std::string(c.message).size()) << out;
    EXPECT_EQ(out.substr(out.size() - std::string(c.message).size()), c.message) << out;
    std::vector<std::string> finished;
    for (std::size_t at = out.find("\bfinished "); at != std::string::npos;
         at = out.find("\bfinished ", at + 1)) {
      finished.push_back(out.substr(at + 10, out.find('\n', at) - at - 10));
    }
    EXPECT_EQ(finished, c.finished) << out;
    EXPECT_EQ(out.find("Review QX_WWW.LOG"), std::string::npos);

    // The log ends with the message too.
    std::string message_in_log = c.message;
    message_in_log.insert(message_in_log.size() - 1, "\r");
    const std::string log = dir.read("qx_www.log");
    ASSERT_GE(log.size(), message_in_log.size());
    EXPECT_EQ(log.substr(log.size() - message_in_log.size()), message_in_log) << log;

    // The index page has the end it was given before the failure, and no more.
    const std::string index = dir.read("site/index.htm");
    EXPECT_EQ(index.find("</OL>") != std::string::npos, c.index_ended) << index;
    if (!c.index_ended) {
      EXPECT_EQ(index.substr(index.size() - 2), "\r\n") << "a whole line last";
    }

    // Nothing the run would have begun after the failure.
    for (const std::string& name : c.absent) EXPECT_FALSE(dir.exists(name)) << name;
  }
}

}  // namespace
