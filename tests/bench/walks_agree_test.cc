// qx_www run as a process on the benchmark's catalogues, from one in key order through ones partly
// shuffled to a shuffled one: along key 1, in physical order with a sort buffer so small that it
// spills dozens of runs, and as the run chooses, every run writes the same site (its search page
// and index included), log, standard output and standard error as the key-order catalogue walked
// along key 1, byte for byte, and leaves nothing in the folder of temporary files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_run.h"

namespace {

using test_support::scratch_dir;

const std::string writer = test_support::build_path("bench/bench_make_catalogue");
const std::string qx_www = test_support::build_path("qx_www");

struct outcome {
  test_support::program_result run;
  std::map<std::string, std::string> files;  // the site and the log, by path
};

// The benchmark's configuration (bench/run), which writes every part of a page.
void prepare(const scratch_dir& dir, const std::string& catalogue) {
  for (const char* name : {"galfilf.dat", "galfill.dat"}) {
    ASSERT_EQ(::symlink((catalogue + "/" + name).c_str(), (dir / name).c_str()), 0);
  }
  dir.make_dir("site");
  dir.make_dir("tmp");
  dir.write("libhead.txt",
            "<HTML>\r\n<HEAD><TITLE>The file libraries</TITLE></HEAD>\r\n<BODY>\r\n");
  dir.write("libfoot.txt",
            "<P>Files uploaded this week are listed first.</P>\r\n</BODY></HTML>\r\n");
  dir.write("filehead.txt", "<HTML>\r\n<HEAD><TITLE>Library</TITLE></HEAD>\r\n<BODY>\r\n");
  dir.write("qx_www.cfg",
            "WEBSUB=site\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nLIBHEAD=libhead.txt\r\n"
            "LIBFOOT=libfoot.txt\r\nFILEHEAD=filehead.txt\r\nFILEFOOT=missing-foot.txt\r\n"
            "INCFILECNT=YES\r\nINCFILEDATE=YES\r\nINCFILESIZE=YES\r\nINCFILEDLDS=YES\r\n"
            "ACCESS=DIRECT\r\nWWWKEY=MEMBER\r\nSEARCH=YES\r\n");
}

outcome run_walk(const std::string& catalogue,
                 const std::vector<std::pair<std::string, std::string>>& environment) {
  scratch_dir dir;
  prepare(dir, catalogue);
  outcome o;
  o.run = test_support::run_child(dir.path(), 120, [&] {
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(qx_www.c_str(), qx_www.c_str(), static_cast<char*>(nullptr));
  });
  for (const auto& [name, bytes] : dir.files()) {
    if (name.rfind("site/", 0) == 0 || name == "qx_www.log") o.files[name] = bytes;
    EXPECT_NE(name.rfind("tmp/", 0), 0u) << name << " left in the temporary folder";
  }
  return o;
}

TEST(walks_agree, on_catalogues_from_key_order_to_shuffled) {
  scratch_dir catalogues;
  const std::vector<std::string> orders = {"sorted", "shuffled:4", "shuffled:25", "shuffled"};
  for (const std::string& order : orders) {
    catalogues.make_dir(order);
    const auto r = test_support::run_program(writer, {catalogues / order, "6000", "40", order},
                                             catalogues.path());
    ASSERT_EQ(r.exit_code, 0) << order << ": " << r.err;
  }
  const outcome reference = run_walk(catalogues / "sorted", {{"QX_WWW_WALK", "key"}});
  ASSERT_EQ(reference.run.exit_code, 0) << reference.run.out << reference.run.err;
  ASSERT_TRUE(reference.files.count("site/index.htm"));
  ASSERT_GT(reference.files.size(), 20u);
  ASSERT_TRUE(reference.files.count("site/find-files.htm"));
  // The missing foot file is logged once, between the lines of the walk.
  ASSERT_NE(reference.files.at("qx_www.log").find("Could not open FILEFOOT"), std::string::npos);

  const std::vector<std::pair<const char*, std::vector<std::pair<std::string, std::string>>>>
      walks = {
          {"along key 1", {{"QX_WWW_WALK", "key"}}},
          {"in physical order, spilled",
           {{"QX_WWW_WALK", "physical"}, {"QX_WWW_SORT_MEMORY", "65536"}}},
          {"in physical order, in memory", {{"QX_WWW_WALK", "physical"}}},
          {"as chosen", {}},
          {"as chosen, spilled", {{"QX_WWW_SORT_MEMORY", "65536"}}},
      };
  for (const std::string& order : orders) {
    for (const auto& [name, environment] : walks) {
      const outcome o = run_walk(catalogues / order, environment);
      const std::string label = order + ", " + name;
      EXPECT_EQ(o.run.exit_code, 0) << label;
      EXPECT_EQ(o.run.out, reference.run.out) << label;
      EXPECT_EQ(o.run.err, reference.run.err) << label;
      EXPECT_TRUE(o.files == reference.files) << label << ": the site or the log differs";
    }
  }
}

}  // namespace
