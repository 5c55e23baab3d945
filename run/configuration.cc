#include "run/configuration.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos/case_blind_names.h"
#include "pages/text_helpers.h"

namespace {

// How a key's value is read (configuration.h).
enum class kind {
  text,        // a text setting: a non-empty value replaces the one before
  flag,        // YES 1, any other non-empty value 0
  access,      // DIRECT 1, FTP 2, anything else nothing
  key,         // one of up to max_keys WWWKEY lines; MASTER opens every library
  charset,     // UTF-8 only; anything else is an unrecognised line
  days,        // a number of days, 1 to max_newfiles_days; anything else is unrecognised
  address,     // an absolute web address; anything else is unrecognised
  given_flag,  // a flag whose value as given is kept too, for its echo line
};

// Which line a key has in the echo block, in the table's order.
enum class echo_form {
  always,      // "KEY         = VALUE": the key filled with spaces to echo_key_width
  when_given,  // the same, only when the configuration gave the key
  access,      // "ACCESS = %d": the key as it is
  each_key,    // the same as always, once for each key of key_list
};

constexpr std::size_t echo_key_width = 12;

// What a text setting names on this machine, for resolve_paths (configuration.h).
enum class path_role {
  none,    // not a path
  read,    // a file the run reads, from the working directory
  folder,  // a folder the run writes into
};

struct entry {
  const char* name;
  kind what;
  echo_form echo;
  text_setting run_settings::*text = nullptr;
  int run_settings::*number = nullptr;
  path_role path = path_role::none;
};

using settings_of = run_settings;

// Every key of the configuration file, in the order of its echo line. A text is echoed as
// |VALUE| ("(null)" when unset), a number as it is.
const entry table[] = {
    {"WEBSUB", kind::text, echo_form::always, &settings_of::websub, nullptr, path_role::folder},
    {"LIBLIST", kind::text, echo_form::always, &settings_of::liblist},
    {"LIBSUB", kind::text, echo_form::always, &settings_of::libsub, nullptr, path_role::folder},
    {"FTPNAME", kind::text, echo_form::always, &settings_of::ftpname},
    {"LIBPFX", kind::text, echo_form::always, &settings_of::libpfx},
    {"ASCMFL", kind::text, echo_form::always, &settings_of::ascmfl, nullptr, path_role::read},
    {"ZIPMFL", kind::text, echo_form::always, &settings_of::zipmfl, nullptr, path_role::read},
    {"LIBHEAD", kind::text, echo_form::always, &settings_of::libhead, nullptr, path_role::read},
    {"LIBFOOT", kind::text, echo_form::always, &settings_of::libfoot, nullptr, path_role::read},
    {"INCFILECNT", kind::flag, echo_form::always, nullptr, &settings_of::incfilecnt},
    {"FILEHEAD", kind::text, echo_form::always, &settings_of::filehead, nullptr, path_role::read},
    {"FILEFOOT", kind::text, echo_form::always, &settings_of::filefoot, nullptr, path_role::read},
    {"INCFILEDATE", kind::flag, echo_form::always, nullptr, &settings_of::incfiledate},
    {"INCFILESIZE", kind::flag, echo_form::always, nullptr, &settings_of::incfilesize},
    {"INCFILEDLDS", kind::flag, echo_form::always, nullptr, &settings_of::incfiledlds},
    {"ACCESS", kind::access, echo_form::access},
    {"CHARSET", kind::charset, echo_form::when_given, &settings_of::charset},
    {"NEWFILES", kind::days, echo_form::when_given, &settings_of::newfiles,
     &settings_of::newfiles_days},
    {"SITEURL", kind::address, echo_form::when_given, &settings_of::siteurl},
    {"NEWHEAD", kind::text, echo_form::when_given, &settings_of::newhead, nullptr, path_role::read},
    {"NEWFOOT", kind::text, echo_form::when_given, &settings_of::newfoot, nullptr, path_role::read},
    // Echoed, when given, as its flag (0 or 1).
    {"SEARCH", kind::given_flag, echo_form::when_given, &settings_of::search_line,
     &settings_of::search},
    {"SEARCHHEAD", kind::text, echo_form::when_given, &settings_of::searchhead, nullptr,
     path_role::read},
    {"SEARCHFOOT", kind::text, echo_form::when_given, &settings_of::searchfoot, nullptr,
     path_role::read},
    {"WWWKEY", kind::key, echo_form::each_key},
};

// A number of days: decimal digits only, 1 to max_newfiles_days; 0 for anything else.
int parse_days(const char* value) {
  int days = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    days = days * 10 + (*p - '0');
    // Checking after every digit keeps the sum small: days is at most 36500 before the next step,
    // so it never passes 365009 and cannot overflow. "36501" gives 0, "007" gives 7, and an empty
    // text gives 0.
    if (days > max_newfiles_days) return 0;
  }
  return days;
}

// An absolute web address: "http://" or "https://" (the scheme in either case) and a host that is
// not empty. Anything else would give a feed whose ids and links are not absolute, or whose
// links a reader would follow into another scheme ("javascript:", "file:").
bool absolute_address(const char* value) {
  const std::string_view text(value);
  for (const std::string_view scheme :
       {std::string_view("https://"), std::string_view("http://")}) {
    if (text.size() < scheme.size() ||
        !equal_ignoring_case(text.substr(0, scheme.size()), scheme)) {
      continue;
    }
    const std::string_view host = text.substr(scheme.size());
    return !host.empty() && std::string_view("/?#@:").find(host.front()) == std::string_view::npos;
  }
  return false;
}

const entry* find_key(const char* key) {
  for (const entry& e : table) {
    if (equal_ignoring_case(key, e.name)) return &e;
  }
  return nullptr;
}

// Applies one KEY=value line; false when the line is not recognised.
bool apply(run_settings& settings, const char* key, const char* value) {
  const entry* e = find_key(key);
  if (!e) return false;
  const bool given = value[0] != '\0';
  switch (e->what) {
    case kind::text:
      if (given) settings.*(e->text) = text_setting{true, value};
      return true;
    case kind::flag:
      if (given) settings.*(e->number) = equal_ignoring_case(value, "YES") ? 1 : 0;
      return true;
    case kind::given_flag:
      if (given) {
        settings.*(e->text) = text_setting{true, value};
        settings.*(e->number) = equal_ignoring_case(value, "YES") ? 1 : 0;
      }
      return true;
    case kind::access:
      if (equal_ignoring_case(value, "DIRECT")) settings.access_mode = access_kind::direct;
      if (equal_ignoring_case(value, "FTP")) settings.access_mode = access_kind::ftp;
      return true;
    case kind::charset:
      // Only UTF-8 is known; any other value, the empty one included, is reported as an
      // unrecognised line, as it was before the setting existed.
      if (!equal_ignoring_case(value, "UTF-8")) return false;
      settings.charset = text_setting{true, value};
      return true;
    case kind::days: {
      if (!given) return true;
      const int days = parse_days(value);
      if (days == 0) return false;
      settings.*(e->text) = text_setting{true, value};
      settings.*(e->number) = days;
      return true;
    }
    case kind::address:
      if (!given) return true;
      if (!absolute_address(value)) return false;
      settings.*(e->text) = text_setting{true, value};
      return true;
    case kind::key:
      if (settings.key_list.size() >= max_keys) return false;
      if (given) settings.key_list.emplace_back(value);
      if (equal_ignoring_case(value, "MASTER")) settings.master_access = 1;
      return true;
  }
  return false;
}

// C:, C:\BBS and the like: a path on a drive of the board host, which names nothing here.
bool begins_with_drive_letter(const std::string& value) {
  const char c = value.empty() ? '\0' : value[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && value.size() >= 2 && value[1] == ':';
}

std::string with_slashes(std::string value) {
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  return value;
}

}  // namespace

void read_configuration(dos::text_reader& file, dos::text_writer& log, run_settings& settings,
                        char (&line)[line_buffer_size]) {
  while (file.read_line(line, line_buffer_size)) {
    std::size_t length = std::strlen(line);
    // The last line of a file may lack its newline, hence the test; the length check keeps an
    // empty text from being indexed at -1.
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (line[0] == '#' || line[0] == ' ') continue;
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    *equals = '\0';
    // Both point into the line buffer and hold only until the next read; apply copies what it
    // keeps into strings.
    const char* key = line;
    const char* value = equals + 1;
    if (!apply(settings, key, value)) log.print("Unrecognized: %s = %s\n", key, value);
  }
}

void echo_settings(const run_settings& settings, dos::text_writer& log) {
  log.put("Values read from QX_WWW.CFG:\n");
  for (const entry& e : table) {
    const auto line = [&](const char* format, auto value) {
      if (e.echo == echo_form::access) {
        log.print("%s = ", e.name);
      } else {
        log.print("%-*s= ", static_cast<int>(echo_key_width), e.name);
      }
      log.print(format, value);
    };
    if (e.echo == echo_form::when_given && !(settings.*(e.text)).set) continue;
    switch (e.what) {
      case kind::flag:
      case kind::given_flag:
        line("%d\n", settings.*(e.number));
        break;
      case kind::access:
        line("%d\n", static_cast<int>(settings.access_mode));
        break;
      case kind::key:
        for (const std::string& held : settings.key_list) line("|%s|\n", held.c_str());
        break;
      case kind::text:
      case kind::charset:
      case kind::days:
      case kind::address:
        line("|%s|\n", (settings.*(e.text)).text());
        break;
    }
  }
}

std::vector<std::string_view> configuration_keys() {
  std::vector<std::string_view> keys;
  for (const entry& e : table) keys.emplace_back(e.name);
  return keys;
}

void resolve_paths(run_settings& settings, dos::text_writer& log, dos::file_system& files) {
  for (const entry& e : table) {
    if (e.path == path_role::none) continue;
    text_setting& setting = settings.*(e.text);
    if (!setting.set) continue;
    if (begins_with_drive_letter(setting.value)) {
      log.print("Drive letter in %s=%s: give a path on this machine\n", e.name,
                setting.value.c_str());
      setting = text_setting{};
      continue;
    }
    if (setting.value.find('\\') == std::string::npos) continue;
    if (e.path == path_role::read) {
      // A name that holds a backslash on this machine is taken as it is.
      if (files.file_size(setting.value)) continue;
      const std::string path = with_slashes(setting.value);
      setting.value = dos::find_case_blind(path, files).value_or(path);
    } else {
      // LIBSUB lies inside WEBSUB, which the table resolves first.
      const std::string folder = e.text == &run_settings::libsub
                                     ? settings.websub.text() + std::string("/") + setting.value
                                     : setting.value;
      if (files.folder_names(folder)) continue;
      setting.value = with_slashes(setting.value);
    }
  }
}
