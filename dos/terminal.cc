#include "dos/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

namespace dos {
namespace {

// Unicode code points of code page 437. 0x00 is shown as a blank, as the PC shows it.
constexpr char32_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool names_utf8(std::string_view name) {
  std::string lower;
  for (char c : name) {
    if (c != '-' && c != '_')
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return lower.find("utf8") != std::string::npos;
}

// The PC's colour order (blue before red) against the ANSI one (red before blue).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr const char* escape = "\x1b[";

// The terminal in raw mode and its modes from before, for a signal that ends the process during a
// key wait: the operator's terminal must not be left without echo and line editing.
int raw_descriptor = -1;
termios modes_before_raw;
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction actions_before_raw[std::size(ending_signals)];

void restore_modes_and_reraise(int signal_number) {
  if (raw_descriptor >= 0) ::tcsetattr(raw_descriptor, TCSANOW, &modes_before_raw);
  for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
    if (ending_signals[i] == signal_number)
      ::sigaction(signal_number, &actions_before_raw[i], nullptr);
  }
  ::raise(signal_number);
}

}  // namespace

terminal_charset locale_charset() {
  // The locale's own answer, when the locale the environment names is installed.
  std::string previous =
      std::setlocale(LC_CTYPE, nullptr) ? std::setlocale(LC_CTYPE, nullptr) : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    bool utf8 = names_utf8(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, previous.c_str());
    return utf8 ? terminal_charset::utf8 : terminal_charset::ascii;
  }
  // Otherwise the name the environment gives, in the order the C library consults them.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      return names_utf8(value) ? terminal_charset::utf8 : terminal_charset::ascii;
    }
  }
  return terminal_charset::ascii;
}

std::string terminal_glyph(std::uint8_t character, terminal_charset charset) {
  std::string out;
  if (charset == terminal_charset::utf8) {
    append_utf8(out, cp437[character]);
    return out;
  }
  if (character >= 0x20 && character < 0x7F) {
    out.push_back(static_cast<char>(character));
  } else if (character == 0x00 || character == 0xFF) {
    out.push_back(' ');
  } else if (character == 0xDB) {
    out.push_back('#');
  } else if (character == 0xDF) {
    out.push_back('-');
  } else if (character == 0xDC) {
    out.push_back('_');
  } else {
    out.push_back('?');
  }
  return out;
}

std::string sgr_for_attribute(std::uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string out = escape;
  out += "0;";
  if (attribute & blink_bit) out += "5;";
  out += std::to_string((foreground < 8 ? 30 : 90) + ansi_colour[foreground & 7]);
  out += ';';
  out += std::to_string(40 + ansi_colour[background]);
  out += 'm';
  return out;
}

std::unique_ptr<terminal> terminal::open_controlling() {
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return nullptr;
  int input = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  int output = input;
  if (input < 0) {
    output = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (output < 0) return nullptr;
  }
  auto result = std::make_unique<terminal>(output, input, locale_charset());
  result->owned_ = true;
  return result;
}

terminal::terminal(int output, int input, terminal_charset charset, int columns, int rows)
    : output_(output), input_(input), charset_(charset), columns_(columns), rows_(rows) {
  if (columns_ <= 0 || rows_ <= 0) {
    winsize size{};
    if (::ioctl(output_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      columns_ = size.ws_col;
      rows_ = size.ws_row;
    } else {
      columns_ = screen_columns;
      rows_ = screen_rows;
    }
  }
}

terminal::~terminal() {
  if (!owned_) return;
  if (input_ >= 0 && input_ != output_) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

std::string terminal::paint(const text_screen& screen) const {
  std::string out = escape;
  out += "?25l";  // no cursor flying about while cells are painted
  int shown_attribute = -1;
  int last_row = std::min(rows_, screen_rows);
  int last_column = std::min(columns_, screen_columns);
  for (int row = 0; row < last_row; ++row) {
    bool in_run = false;
    for (int column = 0; column < last_column; ++column) {
      if (!screen.changed(column, row)) {
        in_run = false;
        continue;
      }
      if (!in_run) {
        out += escape + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
        in_run = true;
      }
      const cell& c = screen.at(column, row);
      if (c.attribute != shown_attribute) {
        out += sgr_for_attribute(c.attribute);
        shown_attribute = c.attribute;
      }
      out += terminal_glyph(c.character, charset_);
    }
  }
  out += escape;
  out += "0m";
  int cursor_row = std::min(screen.cursor_row(), rows_ - 1);
  int cursor_column = std::min(screen.cursor_column(), columns_ - 1);
  out += escape + std::to_string(cursor_row + 1) + ';' + std::to_string(cursor_column + 1) + 'H';
  if (screen.cursor_visible()) {
    out += escape;
    out += "?25h";
  }
  return out;
}

void terminal::write_all(const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(output_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that went away is not worth more than the attempt
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void terminal::show(text_screen& screen) {
  write_all(paint(screen));
  screen.clear_changes();
}

void terminal::pause(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// One byte of input, waiting at most the given time (negative: as long as it takes); -1 when none
// came in time, at the end of input or on an error.
int terminal::read_byte(int timeout_milliseconds) {
  for (;;) {
    pollfd ready{input_, POLLIN, 0};
    int polled = ::poll(&ready, 1, timeout_milliseconds);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return -1;
    unsigned char byte;
    ssize_t got = ::read(input_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return -1;
    return byte;
  }
}

void terminal::take_key() {
  // The bytes after the first one of a key arrive together with it; a short wait tells an Escape
  // key on its own from the start of a cursor or function key.
  constexpr int follow_wait = 50;
  constexpr int longest_sequence = 32;
  int first = read_byte(-1);
  if (first < 0) return;
  if (first == 0x1B) {
    int second = read_byte(follow_wait);
    if (second == '[') {
      // Parameter and intermediate bytes, then one final byte from 0x40 to 0x7E.
      for (int i = 0; i < longest_sequence; ++i) {
        int next = read_byte(follow_wait);
        if (next < 0 || (next >= 0x40 && next <= 0x7E)) break;
      }
    } else if (second == 'O') {
      read_byte(follow_wait);
    }
    return;
  }
  int continuation = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  for (int i = 0; i < continuation; ++i) {
    if (read_byte(follow_wait) < 0) break;
  }
}

void terminal::wait_key() {
  if (input_ < 0) return;
  termios saved{};
  bool have_modes = ::tcgetattr(input_, &saved) == 0;
  if (have_modes) {
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_descriptor = input_;
    modes_before_raw = saved;
    struct sigaction restore {};
    restore.sa_handler = restore_modes_and_reraise;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
      ::sigaction(ending_signals[i], &restore, &actions_before_raw[i]);
    }
    // TCSANOW and not TCSAFLUSH: a key typed before the notice appeared must stay in the queue.
    ::tcsetattr(input_, TCSANOW, &raw);
  }
  take_key();
  if (have_modes) {
    ::tcsetattr(input_, TCSANOW, &saved);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
      ::sigaction(ending_signals[i], &actions_before_raw[i], nullptr);
    }
    raw_descriptor = -1;
  }
}

}  // namespace dos
