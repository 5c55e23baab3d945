#include "tests/support/expected.h"

namespace test_support {

std::string echo_block(const std::map<std::string, std::string>& values,
                       const std::vector<std::string>& keys) {
  auto text = [&](const char* key) {
    auto it = values.find(key);
    return "|" + (it == values.end() ? std::string("(null)") : it->second) + "|";
  };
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
  for (const auto& k : keys) out += "WWWKEY      = |" + k + "|\n";
  return out;
}

}  // namespace test_support
