/*
 * Holds the tests' own idea of two texts: the block that echoes the configuration values, and the
 * journal split into entries. echo_block builds its text from the values a test supplies, while
 * journal_entries goes the other way and takes journal text apart, marking which lines carry a
 * well-formed time stamp. The two share no state and depend only on their arguments.
 */
#include "tests/support/expected.h"

#include <cstring>

namespace test_support {

std::string echo_block(const std::map<std::string, std::string>& values,
                       const std::vector<std::string>& keys) {
  // A missing key gives |(null)|, while a key present with an empty value gives ||, so the two
  // stay distinct.
  auto text = [&](const char* key) {
    auto it = values.find(key);
    return "|" + (it == values.end() ? std::string("(null)") : it->second) + "|";
  };
  // A missing number reads as 0, and a given one is copied as its text without bars or conversion.
  auto number = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string("0") : it->second;
  };
  std::string out = "Values read from QX_WWW.CFG:\n";
  out += "WEBSUB      = " + text("WEBSUB") + "\n";
  out += "LIBLIST     = " + text("LIBLIST") + "\n";
  out += "LIBSUB      = " + text("LIBSUB") + "\n";
  out += "FTPNAME     = " + text("FTPNAME") + "\n";
  out += "LIBPFX      = " + text("LIBPFX") + "\n";
  out += "ASCMFL      = " + text("ASCMFL") + "\n";
  out += "ZIPMFL      = " + text("ZIPMFL") + "\n";
  out += "LIBHEAD     = " + text("LIBHEAD") + "\n";
  out += "LIBFOOT     = " + text("LIBFOOT") + "\n";
  out += "INCFILECNT  = " + number("INCFILECNT") + "\n";
  out += "FILEHEAD    = " + text("FILEHEAD") + "\n";
  out += "FILEFOOT    = " + text("FILEFOOT") + "\n";
  out += "INCFILEDATE = " + number("INCFILEDATE") + "\n";
  out += "INCFILESIZE = " + number("INCFILESIZE") + "\n";
  out += "INCFILEDLDS = " + number("INCFILEDLDS") + "\n";
  out += "ACCESS = " + number("ACCESS") + "\n";
  // These are echoed only when set.
  for (const char* key : {"CHARSET", "NEWFILES", "SITEURL", "NEWHEAD", "NEWFOOT"}) {
    // Pads the name to twelve columns: CHARSET has 7 letters and gets 5 spaces. A name added to
    // this list must be no longer than twelve, as the subtraction is unsigned.
    if (values.count(key))
      out += std::string(key) + std::string(12 - std::strlen(key), ' ') + "= " + text(key) + "\n";
  }
  // SEARCH is a flag echoed only when given, then its head and foot only when set.
  if (values.count("SEARCH")) out += "SEARCH      = " + number("SEARCH") + "\n";
  for (const char* key : {"SEARCHHEAD", "SEARCHFOOT"}) {
    if (values.count(key))
      out += std::string(key) + std::string(12 - std::strlen(key), ' ') + "= " + text(key) + "\n";
  }
  // These come from a list and not from the map because the key can repeat; order and duplicates
  // are kept, and an empty list adds no line.
  for (const auto& k : keys) out += "WWWKEY      = |" + k + "|\n";
  return out;
}

}  // namespace test_support

namespace test_support {
namespace {

// Running past the end of the text counts as a mismatch, so a short text gives false.
bool digits(const std::string& s, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<journal_entry> journal_entries(const std::string& text) {
  static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::vector<journal_entry> out;
  std::size_t start = 0;
  // Only a line ended by CR LF becomes an entry; text after the last one is left out. An empty
  // text gives no entries.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start);
    journal_entry e;
    // DD-MON-YY HH:MM:SS message
    bool month_known = false;
    for (const char* m : months) month_known |= line.compare(3, 3, m) == 0;
    // The length test comes first because the indexes after it reach 18. The seconds must be even,
    // since DOS file times count in steps of two: a stamp ending in :30 passes, one ending in :31
    // does not. Digits are checked for shape, not for range.
    e.stamped = line.size() >= 19 && digits(line, 0, 2) && line[2] == '-' && month_known &&
                line[6] == '-' && digits(line, 7, 2) && line[9] == ' ' && digits(line, 10, 2) &&
                line[12] == ':' && digits(line, 13, 2) && line[15] == ':' && digits(line, 16, 2) &&
                (line[17] - '0') % 2 == 0 && line[18] == ' ';
    // The stamp and the space after it take 19 characters; a line without a valid stamp is kept
    // whole.
    e.message = e.stamped ? line.substr(19) : line;
    out.push_back(e);
  }
  return out;
}

}  // namespace test_support
