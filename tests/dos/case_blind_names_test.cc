// Finding a file whose name differs in letter case: on a fake file system of known names, and on
// the host's.
#include "dos/case_blind_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/failing_file_system.h"
#include "tests/support/scratch_dir.h"

namespace {

// A file system that holds only names: folders end with "/" in the list it is made from. Opening
// and writing are not needed by the lookup and always fail.
class name_only_file_system : public dos::file_system {
 public:
  explicit name_only_file_system(std::set<std::string> entries) : entries_(std::move(entries)) {}
  // A test clears this to make folder_names refuse every path while file_size goes on answering,
  // so a name can still be confirmed but no longer discovered.
  bool can_list = true;

  std::unique_ptr<dos::byte_sink> create(const std::string&) override { return nullptr; }
  std::unique_ptr<dos::byte_sink> open_append(const std::string&) override { return nullptr; }
  std::unique_ptr<dos::byte_source> open_read(const std::string&) override { return nullptr; }
  bool make_directory(const std::string&) override { return false; }

  // Folders are stored with a trailing slash, so "PARTS" is found through the second count, as
  // "PARTS/". The size is 0 for whatever exists, because nothing here has contents; nullopt means
  // the name is absent.
  std::optional<std::int64_t> file_size(const std::string& path) override {
    if (entries_.count(path) || entries_.count(path + "/")) return 0;
    return std::nullopt;
  }

  // Gives the direct children of a folder, without their slashes. For "PARTS" the prefix becomes
  // "PARTS/", and the entry "PARTS/LIBHEAD.HTM" yields "LIBHEAD.HTM". A path that is a file or is
  // not in the set gives nullopt, not an empty list.
  std::optional<std::vector<std::string>> folder_names(const std::string& path) override {
    if (!can_list) return std::nullopt;
    // The top folder is the empty prefix, since its entries carry no leading "./"; it needs no
    // entry of its own to be listed.
    std::string folder = path == "." ? "" : path;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (!folder.empty() && !entries_.count(folder + "/")) return std::nullopt;
    if (!folder.empty()) folder += '/';
    std::vector<std::string> names;
    for (const std::string& entry : entries_) {
      // The folder's own entry must be skipped as well as those outside it: nothing would be left
      // of it after the prefix, and back() on an empty string is undefined.
      if (entry.compare(0, folder.size(), folder) != 0 || entry.size() == folder.size()) continue;
      std::string rest = entry.substr(folder.size());
      if (rest.back() == '/') rest.pop_back();
      // A slash still inside the rest marks an entry of a deeper folder. From the top, "PARTS/"
      // has become "PARTS" and is kept, while "PARTS/LIBHEAD.HTM" is left out.
      if (rest.find('/') == std::string::npos) names.push_back(rest);
    }
    return names;
  }

 private:
  std::set<std::string> entries_;
};

// The spellings of TWIN, of TRIO and of the folder lists collide once case is ignored. The set
// compares bytes, so each spelling stays an entry of its own and the lookup has real ambiguities
// to meet.
const std::set<std::string> board = {
    "QX_WWW.CFG",        "GALFILF.DAT", "galfill.dat", "PARTS/",      "PARTS/LIBHEAD.HTM",
    "PARTS/libfoot.htm", "TWIN.HTM",    "Twin.htm",    "TRIO.HTM",    "Trio.htm",
    "trio.htm",          "lists/",      "LISTS/",      "lists/a.txt", "LISTS/a.txt",
    "LISTS/b.txt",       "\x90TE.TXT",  // code page 437: an upper-case E acute, then TE.TXT
    "@[X].TXT",  // bytes one bit from ` { and }, as upper-case letters are from lower-case ones
};

struct lookup_case {
  const char* name;
  std::string path;
  std::optional<std::string> found;
};

// Ambiguity is refused, not settled by order: "twin.htm" matches two names and gives nullopt,
// while "Twin.htm" is exact and wins. "Lists/b.txt" fails too, although just one of the two
// folders holds b.txt, so a folder is not chosen by what is inside it.
TEST(case_blind_names, each_component_is_the_exact_name_or_the_one_that_differs_in_case) {
  const lookup_case cases[] = {
      {"an exact name", "QX_WWW.CFG", "QX_WWW.CFG"},
      {"lower case for upper", "qx_www.cfg", "QX_WWW.CFG"},
      {"mixed case", "GalFilF.Dat", "GALFILF.DAT"},
      {"upper case for lower", "GALFILL.DAT", "galfill.dat"},
      {"folder and file in upper case", "parts/libhead.htm", "PARTS/LIBHEAD.HTM"},
      {"folder in upper case, file in lower", "Parts/LibFoot.HTM", "PARTS/libfoot.htm"},
      {"two names differ in case, none exact", "twin.htm", std::nullopt},
      {"two names differ in case, one exact", "Twin.htm", "Twin.htm"},
      {"the exact one among three", "trio.htm", "trio.htm"},
      {"an exact path through one of two folders", "lists/a.txt", "lists/a.txt"},
      {"two folders differ in case, none exact", "Lists/a.txt", std::nullopt},
      {"the file in only one of two such folders", "Lists/b.txt", std::nullopt},
      {"no such file", "missing.htm", std::nullopt},
      {"no such file in a found folder", "parts/missing.htm", std::nullopt},
      {"a file taken for a folder", "parts/libhead.htm/x", std::nullopt},
      {"bytes beyond ASCII compare exactly", "\x82te.txt", std::nullopt},
      {"ASCII letters around them do not", "\x90te.txt", "\x90TE.TXT"},
      {"nor do other ASCII bytes", "`{x}.txt", std::nullopt},
      {"only the letters", "@[x].txt", "@[X].TXT"},
      {"an empty name", "", std::nullopt},
  };
  name_only_file_system files(board);
  for (const auto& c : cases) {
    EXPECT_EQ(dos::find_case_blind(c.path, files), c.found) << c.name;
  }
}

TEST(case_blind_names, a_folder_that_cannot_be_listed_finds_exact_names_only) {
  name_only_file_system files(board);
  files.can_list = false;
  EXPECT_EQ(dos::find_case_blind("QX_WWW.CFG", files), "QX_WWW.CFG");
  EXPECT_EQ(dos::find_case_blind("qx_www.cfg", files), std::nullopt);
}

// case_blind_path has no way to report failure: an ambiguous name and a missing one both come back
// as they were asked for.
TEST(case_blind_names, the_path_to_open_is_the_one_found_or_the_name_itself) {
  name_only_file_system files(board);
  EXPECT_EQ(dos::case_blind_path("parts/libhead.htm", files), "PARTS/LIBHEAD.HTM");
  EXPECT_EQ(dos::case_blind_path("twin.htm", files), "twin.htm");
  EXPECT_EQ(dos::case_blind_path("missing.htm", files), "missing.htm");
  // A file system that fails writes still finds names through the one it wraps.
  test_support::failing_file_system failing(files);
  EXPECT_EQ(dos::case_blind_path("qx_www.cfg", failing), "QX_WWW.CFG");
}

class host_folder : public ::testing::Test {
 protected:
  void make(const std::string& name) { folder.write(name, "x"); }
  test_support::scratch_dir folder;
  // Refers to the string that folder owns, so folder must be declared first; members are
  // initialised in the order of their declaration.
  const std::string& root = folder.path();
};

// A.TXT and a.Txt must be two files, so this test needs a host file system that tells case apart.
// On one that does not, "a.txt" would be found and the nullopt expected for it would fail.
TEST_F(host_folder, names_are_found_as_the_host_stores_them) {
  make("PARTS/LIBHEAD.HTM");
  make("QX_WWW.CFG");
  make("A.TXT");
  make("a.Txt");
  std::filesystem::create_symlink(root + "/NOWHERE", root + "/LINK.HTM");
  dos::file_system& host = dos::host_files();
  EXPECT_EQ(dos::find_case_blind(root + "/qx_www.cfg", host), root + "/QX_WWW.CFG");
  EXPECT_EQ(dos::find_case_blind(root + "/parts/libhead.htm", host), root + "/PARTS/LIBHEAD.HTM");
  // Doubled slashes, "." and ".." stay as written; just the two spellings of PARTS and the file's
  // name are replaced by the stored ones.
  EXPECT_EQ(dos::find_case_blind(root + "//./parts/../Parts/LibHead.htm", host),
            root + "//./PARTS/../PARTS/LIBHEAD.HTM");
  EXPECT_EQ(dos::find_case_blind(root + "/a.txt", host), std::nullopt);
  EXPECT_EQ(dos::find_case_blind(root + "/A.TXT", host), root + "/A.TXT");
  EXPECT_EQ(dos::find_case_blind(root + "/link.htm", host), std::nullopt) << "a dangling link";
  EXPECT_EQ(dos::find_case_blind(root + "/missing", host), std::nullopt);
}

}  // namespace
