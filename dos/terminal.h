// Showing the text screen model on a real terminal, and reading one key from it.
//
// Cells are painted where the model has them (column c, row r of the model is column c, row r
// counted from the terminal's top-left corner) with ANSI cursor positioning; only cells the
// program wrote since the last show are painted, so the rest of the terminal keeps what it showed
// and nothing is ever cleared. Cells beyond the terminal's size are left out.
//
// Attributes become SGR colours: the 8 dark PC colours as 30-37 / 40-47, the bright foregrounds
// 8-15 as 90-97, bit 7 as SGR 5 (blink; a terminal that cannot blink still shows the colours).
// Characters are code page 437: as their Unicode forms when the locale's character set is UTF-8,
// otherwise printable ASCII passes and the rest gets a plain ASCII stand-in (full block "#", upper
// half block "-", lower half block "_", anything else "?").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/screen.h"

namespace dos {

enum class terminal_charset { utf8, ascii };

// The character set the locale names (LC_ALL, LC_CTYPE, LANG), UTF-8 or not.
terminal_charset locale_charset();

// The bytes that show one code page 437 character on a terminal of the given character set.
std::string terminal_glyph(std::uint8_t character, terminal_charset charset);

// The SGR sequence that selects an attribute's colours and blink from a reset state.
std::string sgr_for_attribute(std::uint8_t attribute);

class terminal : public screen_device {
 public:
  // The controlling terminal (/dev/tty), or nullptr when the process has none: it cannot be opened
  // for writing, or TERM is "dumb". Keys are read from it when it can also be opened for reading.
  static std::unique_ptr<terminal> open_controlling();

  // A terminal on descriptors the caller keeps open (input may be -1: no keyboard). A size of 0
  // asks the output descriptor for the terminal's size, taking 80 x 25 when it cannot tell.
  terminal(int output, int input, terminal_charset charset, int columns = 0, int rows = 0);
  ~terminal() override;
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;

  // Paints the cells changed since the last show, then puts the cursor where the model has it,
  // visible or hidden as the model says, and leaves the terminal's colours reset.
  void show(text_screen& screen) override;
  void pause(int milliseconds) override;
  // Takes one key: the terminal goes into raw mode (no echo, no line editing, no signal keys) with
  // its pending input kept, so a key typed earlier ends the wait at once; a key that sends several
  // bytes (cursor and function keys, a UTF-8 character) is taken whole. The terminal's modes are
  // restored afterwards. Without a keyboard, or at the end of input, it returns at once.
  void wait_key() override;

  // The bytes show writes for the screen's current changes.
  std::string paint(const text_screen& screen) const;

 private:
  int read_byte(int timeout_milliseconds);
  void take_key();
  void write_all(const std::string& bytes);

  int output_;
  int input_;
  bool owned_ = false;
  terminal_charset charset_;
  int columns_;
  int rows_;
};

}  // namespace dos
