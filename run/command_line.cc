/*
 * Answers a lone --help or --version on the console and tells the caller whether the run should
 * still happen. The help text is put out in three pieces: a fixed opening, the key names taken
 * from the configuration reader's own table, and a fixed ending. A key added to that table
 * therefore shows up here without an edit.
 */
#include "run/command_line.h"

#include <cstring>
#include <string_view>

#include "dos/text_file.h"
#include "pages/page_parts.h"
#include "run/configuration.h"

namespace {

const char usage[] =
    "Usage: qx_www [--help | --version]\n"
    "\n"
    "Writes a static web site of a bulletin-board system's file libraries from the board's file\n"
    "catalogue. Run it without arguments in the folder that holds the board's files; it reads no\n"
    "input.\n"
    "\n"
    "Reads:  qx_www.cfg, the settings; galfilf.dat and galfill.dat, the catalogue, only ever "
    "read;\n"
    "        the heads, feet and master file lists the settings name. These names are matched\n"
    "        without regard to letter case, as on the board host (GALFILF.DAT).\n"
    "Writes: the index page WEBSUB/LIBLIST and one page per shown library,\n"
    "        WEBSUB/LIBSUB/<library>.htm (the name in lower case); the log qx_www.log, replaced\n"
    "        by every run; CATASTRO.TXT, appended after a fatal error.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "Any other argument is ignored.\n"
    "\n"
    "The keys of qx_www.cfg, one KEY=value a line:\n";

const char usage_end[] = "\nThe manual page is qx_www(1): man qx_www\n";

// The lines of the usage text hold at most this many characters.
constexpr std::size_t usage_width = 78;
constexpr std::string_view key_indent = "  ";

// The configuration's keys, in lines of the usage text's width.
void put_keys(dos::text_writer& out) {
  std::size_t column = 0;
  for (const std::string_view key : configuration_keys()) {
    // The width test counts the space before the key. The first line reaches column 68 with
    // LIBFOOT; INCFILECNT would make it 68 + 1 + 10 = 79, over 78, so it starts the next line.
    // Testing column > 0 keeps an overlong key from leaving an empty line before it.
    if (column > 0 && column + 1 + key.size() > usage_width) {
      out.put("\n");
      column = 0;
    }
    out.put(column == 0 ? key_indent : " ");
    out.put(key);
    column += (column == 0 ? key_indent.size() : 1) + key.size();
  }
  out.put("\n");
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv) {
  // argv[0] is the program's name, so 2 means exactly one argument; argv[1] is not touched
  // otherwise.
  if (argc != 2) return std::nullopt;
  dos::text_writer& out = dos::console();
  if (std::strcmp(argv[1], "--help") == 0) {
    out.put(usage);
    put_keys(out);
    out.put(usage_end);
  } else if (std::strcmp(argv[1], "--version") == 0) {
    out.print("qx_www (%s)\n", program_name_and_version);
  } else {
    return std::nullopt;
  }
  // The results of the writes above are not looked at; this flush alone decides between 0 and 1.
  if (out.flush()) return 0;
  dos::error_console().put("qx_www: could not write to standard output\n");
  return 1;
}
