// Writes the seed corpora of the fuzz targets into a folder, one subfolder per target, from valid
// inputs made now: catalogues and small Btrieve files of both versions (fixed and variable
// records, deleted slots, duplicates, an alternate collating sequence), configuration files that
// use every setting, and catalogue records with every kind of field content.
//
//   fuzz_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "btrieve/definition.h"
#include "tests/btrieve/fixture_writer.h"
#include "tests/support/catalogue.h"

namespace fs = std::filesystem;
namespace bt = btrieve::testing;

namespace {

// Binary mode writes the CR LF pairs, NULs and Ctrl-Z of the seeds exactly as given. Truncation
// replaces a seed left by an earlier run, and a failed write throws, which main turns into exit
// code 1.
void put_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The names here tie in with files(), whose last entry names a library that is not in this list.
// The order matters too, because file_entry_seeds picks a library by index.
std::vector<test_support::library_spec> libraries() {
  test_support::library_spec games{"GAMES", "Games and puzzles", 2, "", "", 125, {}};
  // The note holds both raw tags and a ready-made entity, so escaping meets an ampersand that
  // already begins an entity.
  games.notes[0] = "Notes <b>&amp;</b>";
  test_support::library_spec hidden{"SECRET", "Sysop only", 0, "SYSOP", "SYSOP", 3, {}};
  test_support::library_spec util{"UTIL", "Utilities", 0, "", "GUEST", 12345, {}};
  return {games, hidden, util};
}

// Descriptions end their lines with a bare CR. The entries cover an all-zero date, a negative
// size, a 250-character line, an empty line and a last piece without a CR.
std::vector<test_support::file_spec> files() {
  std::vector<test_support::file_spec> out;
  out.push_back({"GAMES", "CHESS.ZIP", "1030916", "0000000000000042", 12345,
                 "A chess game\rwith <graphics> & \"sound\"\r"});
  out.push_back({"GAMES", "go.zip", "0000000", "0000000000000000", 0, "Not listed\r"});
  out.push_back({"SECRET", "KEYS.TXT", "1030101", "0000000000000001", 7, "Hidden\r"});
  out.push_back({"UTIL", "PKZIP.EXE", "1051120", "0000000000099999", -1,
                 std::string(250, 'x') + "\r\rshort\rtail without CR"});
  out.push_back({"NOLIB", "ORPHAN.DAT", "1030916", "0000000000000005", 1, "orphan\r"});
  return out;
}

// Every fixture is written in the work folder and then renamed into the corpus. The result is
// seed0 to seed3 from the catalogues (two files for each version) and seed4 to seed7 from the
// small files.
void engine_seeds(const fs::path& folder) {
  const fs::path work = folder / "work";
  fs::create_directories(work);
  int n = 0;
  // The rename also frees the fixed file name for the next round, and the counter keeps the seeds
  // of all rounds apart.
  auto keep = [&](const fs::path& written) {
    fs::rename(written, folder / ("seed" + std::to_string(n++) + ".dat"));
  };
  for (int version : {5, 6}) {
    test_support::catalogue_options options;
    options.version = version;
    test_support::write_catalogue(work.string(), libraries(), files(), options);
    keep(work / "galfilf.dat");
    keep(work / "galfill.dat");
  }
  // Small files of 512-byte pages: quick to mutate.
  for (int version : {5, 6}) {
    for (bool variable : {false, true}) {
      bt::fixture fx;
      fx.definition.version = version;
      fx.definition.page_size = 512;
      fx.definition.record_length = 12;
      fx.definition.variable = variable;
      btrieve::acs_table upper;
      upper.name = "UPPER";
      // Only a to z change weight: 'a' (97) gets 65, the weight of 'A', so letters compare without
      // regard to case. The counter is an int because a byte could never reach 256.
      for (int b = 0; b < 256; ++b) {
        upper.weights[b] = static_cast<std::uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
      }
      fx.definition.acs = {upper};
      // Segment positions count from 1, so position 5 is r[4] and position 9 is r[8]. The first
      // key allows duplicates; the second does not, and needs the differing byte at r[8] to stay
      // unique.
      fx.definition.keys = {
          bt::key({bt::segment(1, 4, btrieve::type_integer, btrieve::flag_duplicates)}),
          bt::key({bt::segment(5, 4, btrieve::type_string,
                               btrieve::flag_alternate | btrieve::flag_segmented, 0),
                   bt::segment(9, 4, btrieve::type_unsigned_binary, btrieve::flag_descending)})};
      for (int i = 0; i < 40; ++i) {
        std::vector<std::uint8_t> r(12, 0);
        // Forty records share the seven values 0 to 6, so each value of the first key occurs five
        // or six times.
        r[0] = static_cast<std::uint8_t>(i % 7);
        // The four letters fill the segment with no NUL. By raw bytes "ABCE" sorts before "abcd",
        // but under the table "abcd" weighs as "ABCD" and comes first, so a reader that ignores
        // the table gets another order.
        std::memcpy(r.data() + 4, i % 2 ? "abcd" : "ABCE", 4);
        r[8] = static_cast<std::uint8_t>(i);
        // Tail lengths climb in steps of 13 from 0 to 299 bytes at i = 23, then wrap to 12 at i =
        // 24.
        if (variable) r.resize(12 + static_cast<std::size_t>(i * 13 % 300), 'v');
        // The flag is set for i = 4, 13, 22 and 31, which scatters the marked records among the
        // others.
        fx.records.push_back({r, i % 9 == 4});
      }
      fx.fragment_limit = 100;
      // The writer reports failure by its result, so it is turned into an exception here, before
      // the rename below would look for the file.
      if (!bt::write_fixture((work / "small.dat").string(), fx)) {
        throw std::runtime_error("cannot write a small file");
      }
      keep(work / "small.dat");
    }
  }
  // Removing the folder leaves nothing but seeds in the corpus.
  fs::remove_all(work);
}

// The first file is well formed with CR LF ends; the second uses bare line feeds and holds lines
// without a name, a value or an equals sign, a 300-character name and text after Ctrl-Z.
void configuration_seeds(const fs::path& folder) {
  put_file(folder / "all.cfg",
           "WEBSUB=site\r\nLIBLIST=index.htm\r\nLIBSUB=libs\r\nFTPNAME=ftp.example\r\n"
           "LIBPFX=/pub\r\nASCMFL=files.txt\r\nZIPMFL=files.zip\r\nLIBHEAD=head.htm\r\n"
           "LIBFOOT=foot.htm\r\nINCFILECNT=YES\r\nFILEHEAD=fhead.htm\r\nFILEFOOT=ffoot.htm\r\n"
           "INCFILEDATE=yes\r\nINCFILESIZE=YES\r\nINCFILEDLDS=no\r\nACCESS=FTP\r\n"
           "CHARSET=UTF-8\r\nWWWKEY=GUEST\r\nWWWKEY=master\r\n");
  std::string keys;
  for (int i = 0; i < 12; ++i) keys += "WWWKEY=KEY" + std::to_string(i) + "\n";
  // The literal is split after \x1a because the "af" of "after" would otherwise be read as more
  // hex digits of the escape.
  put_file(folder / "keys.cfg", "ACCESS=DIRECT\n# comment\n unindented=1\nnoequals\n" + keys +
                                    "BOGUS=value\n=\nWEBSUB=\n" + std::string(300, 'L') +
                                    "=x\n\x1a"
                                    "after the end\n");
}

// The bytes follow the order in which the file-entry target takes them: settings byte, 16 key
// bytes, library record, file record. Five files with five settings give entry0 to entry24.
void file_entry_seeds(const fs::path& folder) {
  const auto libs = libraries();
  const auto all = files();
  int n = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Bits 0 to 2 switch the date, size and download columns, bits 3 and 4 choose the access mode,
    // bit 5 is master access and bit 6 is UTF-8. So 0x2F means all columns, access mode 1 and
    // master access.
    for (std::uint8_t choice : {0x00, 0x0F, 0x17, 0x2F, 0x47}) {
      std::string bytes(1, static_cast<char>(choice));
      std::string key = i % 2 ? "GUEST" : "";
      // The key must fill exactly 16 bytes or both records would shift. An empty key becomes all
      // NULs, which the target takes as no key.
      key.resize(16, '\0');
      bytes += key;
      // Files and libraries are paired by index, not by name: file 3, of UTIL, goes with library 3
      // % 3 = 0, GAMES.
      auto l = test_support::library_record_bytes(libs[i % libs.size()]);
      auto f = test_support::file_record_bytes(all[i]);
      bytes.append(l.begin(), l.end());
      bytes.append(f.begin(), f.end());
      put_file(folder / ("entry" + std::to_string(n++)), bytes);
    }
  }
}

// Description files of the classic form: every element, both versions, several key types.
void description_seeds(const fs::path& folder) {
  // The key count is of whole keys, not segments: segment=y joins position 5 to position 15, so
  // four positions make three keys.
  put_file(folder / "every_element.des",
           "Version=6 record=60 VARIABLE=y truncate=n compress=n\r\n"
           "key=3 page=1024 replace=n allocation=10 fthreshold=20\r\n"
           "\tposition=1 length=4 duplicates=n modifiable=y type=Unsigned Binary alternate=n\n"
           "  manual=n null=n segment=n\n"
           "position=5 length=10 duplicates=y modifiable=n type=ZSTRING descending=y alternate=y\n"
           "  repeatdup=y manual=n null=y value=20 segment=y\n"
           "position=15 length=2 duplicates=y modifiable=n type=integer alternate=n\n"
           "  caseinsensitive=n repeatdup=y manual=n null=y value=20 segment=n\n"
           "position=17 length=8 duplicates=n modifiable=n type=lstring alternate=n\n"
           "  caseinsensitive=y manual=y null=n value=ff segment=n\n"
           "name=upper.alt\n");
  put_file(folder / "v5_catalogue.des",
           "version=5 record=1018 variable=n key=1 page=4096\n"
           "position=1 length=9 duplicates=n modifiable=n type=zstring alternate=n manual=n "
           "null=n segment=n\n");
  put_file(folder / "no_keys.des", "record=20 variable=n key=0 page=512\n");
  // Three positions make two keys here, since the first is joined to the second by segment=y.
  put_file(folder / "types.des",
           "record=64 variable=n key=2 page=2048 dupkey=0 data=y\n"
           "position=1 length=8 duplicates=y modifiable=n type=float alternate=n manual=n "
           "null=n segment=y\n"
           "position=9 length=4 duplicates=y modifiable=n type=date alternate=n manual=n "
           "null=n segment=n\n"
           "position=13 length=6 duplicates=n modifiable=y type=money alternate=n manual=n "
           "null=n segment=n\n");
}

// Sequential files: records of several lengths with every byte value, a blank in place of the
// comma, an end without Ctrl-Z.
void sequential_seeds(const fs::path& folder) {
  // The length in front bounds a record, so its data may hold commas, line ends and Ctrl-Z. In the
  // same file "3,a,b" carries the three bytes "a,b" and "0," is an empty record.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  put_file(folder / "bytes.seq", "256," + all + "\r\n3,a,b\r\n0,\r\n\x1a");
  put_file(folder / "blank.seq", "5 hello\r\n5 world\r\n");
  put_file(folder / "empty.seq", "\x1a");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds FOLDER\n";
    return 2;
  }
  try {
    const fs::path out = argv[1];
    for (const char* target :
         {"engine", "configuration", "file_entry", "description", "sequential"}) {
      // The folders must exist first, because opening a file for writing does not create its
      // parent folder.
      fs::create_directories(out / target);
    }
    engine_seeds(out / "engine");
    configuration_seeds(out / "configuration");
    file_entry_seeds(out / "file_entry");
    description_seeds(out / "description");
    sequential_seeds(out / "sequential");
  } catch (const std::exception& e) {
    std::cerr << "fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
