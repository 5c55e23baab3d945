// The fatal notice drawn into a text screen model, and the journal line, without ending the
// process: the two entries of fatal/catastro.h run these on a fresh handler_state, show the screen
// on the terminal while they draw, and exit. Tests run them on a state of their own and read the
// cells afterwards.
//
// fatal_panel, 67 x 9 cells (character / attribute), shown with its top-left cell at column 7,
// row 8 (covering columns 7-73, rows 8-16); panel columns 0-66:
//
//   row   col 0      col 1      col 2      cols 3-63  col 64     col 65     col 66
//   0     DB / DE    DF / DE    DF / DE    DF / DE    DF / DE    DF / DE    DB / DE
//   1     DB / DE    20 / DE    DB / 4E    DF / 4E    DB / 4E    20 / DE    DB / DE
//   2-6   DB / DE    20 / DE    DB / 4E    20 / 4F    DB / 4E    20 / DE    DB / DE
//   7     DB / DE    20 / DE    DB / 4E    DC / 4E    DB / 4E    20 / DE    DB / DE
//   8     DB / DE    DC / DE    DC / DE    DC / DE    DC / DE    DC / DE    DB / DE
//
// DB full block, DF upper half block, DC lower half block; 0xDE yellow on magenta blinking (0x5E
// without blink for the memory notice), 0x4E yellow on red, 0x4F bright white on red. The interior
// (columns 10-70, rows 10-14) holds the text window, columns 12-70 of rows 10-14, which never
// scrolls.
//
// Journal CATASTRO.TXT (text mode, appended, created when missing), one line per fatal error:
//   date "DD-MON-YY", space, time "HH:MM:SS", space, the message, CR LF
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/clock.h"
#include "dos/file_system.h"
#include "dos/screen.h"

namespace fatal {

constexpr int exit_code = 90;

constexpr int panel_width = 67;
constexpr int panel_height = 9;
constexpr int panel_column = 7;
constexpr int panel_row = 8;

// Cells row by row: cell (column c, row r) at index r * panel_width + c.
using panel_image = std::array<dos::cell, panel_width * panel_height>;

// The panel as catastro shows it, outer frame blinking.
panel_image fatal_panel();

constexpr dos::text_window fatal_window{12, 10, 70, 14};

constexpr std::uint8_t text_attribute = 0x4F;    // bright white on red
constexpr std::uint8_t prompt_attribute = 0x4E;  // yellow on red

// Milliseconds between two growth steps of the unfolding panel.
constexpr int unfold_pause = 10;

constexpr const char* journal_name = "CATASTRO.TXT";
constexpr const char* memory_message = "There is not enough memory to continue.";
constexpr const char* memory_advice =
    "Please either reduce your memory requirements\nor install more memory, and try again.\n";
constexpr const char* closing_line = "\n\nUnexpected exit, no recovery method supplied...\n";

// Everything one run of the handler works on, owned by whoever runs it.
struct handler_state {
  dos::text_screen screen;
  // The image is changed in place when the memory notice clears its blink.
  panel_image panel = fatal_panel();
  // Where the screen is shown and keys are read; nullptr when the process has no terminal, in
  // which case nothing pauses and the memory notice does not wait.
  dos::screen_device* device = nullptr;
  std::string journal = journal_name;
  // The file system the journal is appended through.
  dos::file_system* files = &dos::host_files();
  // The clock, read afresh for the screen line and again for the journal line.
  std::uint16_t (*read_date)() = dos::dos_date;
  std::uint16_t (*read_time)() = dos::dos_time;
  // Set once the journal has taken the line (or could not be opened).
  bool journalled = false;
};

// Unfolds an image of width x height cells (row by row) from its centre onto the screen with its
// top-left cell at (column, row): it grows by two columns and one row a step, always showing its
// own corners and edges, showing the screen and pausing after each step; then darkens the shadow
// (the row below, from two columns in, and the two columns to the right, from one row down) by
// keeping only the foreground's low three bits of those cells' attributes.
void explode_block(dos::text_screen& screen, dos::screen_device* device, const dos::cell* image,
                   int width, int height, int column, int row);

// The panel, the date and time line, the message, and the journal line; blink false clears the
// blink bit of every panel cell first.
void fatal_report(handler_state& state, bool blink, const char* format, std::va_list arguments);

// Everything catastro and memory_notice do before the process exit: the report, the closing
// lines, the cursor left visible at column 0, row 23. draw_catastro also opens the journal a
// second time; draw_memory_notice waits for one key in between, when there is a device.
void vdraw_catastro(handler_state& state, const char* format, std::va_list arguments);
void draw_catastro(handler_state& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void draw_memory_notice(handler_state& state);

// Columns 12-70 of rows 10-14 as plain text, trailing blanks dropped, empty rows kept: what goes to
// standard error when there is no terminal to show the notice on.
std::vector<std::string> window_lines(const dos::text_screen& screen);

}  // namespace fatal
