#include "run/configuration.h"

#include <cstring>
#include <string>
#include <string_view>

#include "dos/case_blind_names.h"
#include "pages/text_helpers.h"

namespace {

enum class kind { text, flag, access, key, charset, days, address, given_flag };

// What a text setting names on this machine, for resolve_paths (configuration.h).
enum class path_role {
  none,    // not a path
  read,    // a file the run reads, from the working directory
  folder,  // a folder the run writes into
};

struct entry {
  const char* name;
  kind what;
  text_setting run_settings::*text;
  int run_settings::*number;
  path_role path = path_role::none;
};

const entry table[] = {
    {"WEBSUB", kind::text, &run_settings::websub, nullptr, path_role::folder},
    {"LIBLIST", kind::text, &run_settings::liblist, nullptr},
    {"LIBSUB", kind::text, &run_settings::libsub, nullptr, path_role::folder},
    {"FTPNAME", kind::text, &run_settings::ftpname, nullptr},
    {"LIBPFX", kind::text, &run_settings::libpfx, nullptr},
    {"ASCMFL", kind::text, &run_settings::ascmfl, nullptr, path_role::read},
    {"ZIPMFL", kind::text, &run_settings::zipmfl, nullptr, path_role::read},
    {"LIBHEAD", kind::text, &run_settings::libhead, nullptr, path_role::read},
    {"LIBFOOT", kind::text, &run_settings::libfoot, nullptr, path_role::read},
    {"INCFILECNT", kind::flag, nullptr, &run_settings::incfilecnt},
    {"FILEHEAD", kind::text, &run_settings::filehead, nullptr, path_role::read},
    {"FILEFOOT", kind::text, &run_settings::filefoot, nullptr, path_role::read},
    {"INCFILEDATE", kind::flag, nullptr, &run_settings::incfiledate},
    {"INCFILESIZE", kind::flag, nullptr, &run_settings::incfilesize},
    {"INCFILEDLDS", kind::flag, nullptr, &run_settings::incfiledlds},
    {"ACCESS", kind::access, nullptr, nullptr},
    {"WWWKEY", kind::key, nullptr, nullptr},
    {"CHARSET", kind::charset, &run_settings::charset, nullptr},
    {"NEWFILES", kind::days, &run_settings::newfiles, &run_settings::newfiles_days},
    {"SITEURL", kind::address, &run_settings::siteurl, nullptr},
    {"NEWHEAD", kind::text, &run_settings::newhead, nullptr, path_role::read},
    {"NEWFOOT", kind::text, &run_settings::newfoot, nullptr, path_role::read},
    {"SEARCH", kind::given_flag, &run_settings::search_line, &run_settings::search},
    {"SEARCHHEAD", kind::text, &run_settings::searchhead, nullptr, path_role::read},
    {"SEARCHFOOT", kind::text, &run_settings::searchfoot, nullptr, path_role::read},
};

// A number of days: decimal digits only, 1 to max_newfiles_days; 0 for anything else.
int parse_days(const char* value) {
  int days = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    days = days * 10 + (*p - '0');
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
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (line[0] == '#' || line[0] == ' ') continue;
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    *equals = '\0';
    const char* key = line;
    const char* value = equals + 1;
    if (!apply(settings, key, value)) log.print("Unrecognized: %s = %s\n", key, value);
  }
}

void echo_settings(const run_settings& s, dos::text_writer& log) {
  log.put("Values read from QX_WWW.CFG:\n");
  log.print("WEBSUB      = |%s|\n", s.websub.text());
  log.print("LIBLIST     = |%s|\n", s.liblist.text());
  log.print("LIBSUB      = |%s|\n", s.libsub.text());
  log.print("FTPNAME     = |%s|\n", s.ftpname.text());
  log.print("LIBPFX      = |%s|\n", s.libpfx.text());
  log.print("ASCMFL      = |%s|\n", s.ascmfl.text());
  log.print("ZIPMFL      = |%s|\n", s.zipmfl.text());
  log.print("LIBHEAD     = |%s|\n", s.libhead.text());
  log.print("LIBFOOT     = |%s|\n", s.libfoot.text());
  log.print("INCFILECNT  = %d\n", s.incfilecnt);
  log.print("FILEHEAD    = |%s|\n", s.filehead.text());
  log.print("FILEFOOT    = |%s|\n", s.filefoot.text());
  log.print("INCFILEDATE = %d\n", s.incfiledate);
  log.print("INCFILESIZE = %d\n", s.incfilesize);
  log.print("INCFILEDLDS = %d\n", s.incfiledlds);
  log.print("ACCESS = %d\n", static_cast<int>(s.access_mode));
  if (s.charset.set) log.print("CHARSET     = |%s|\n", s.charset.text());
  if (s.newfiles.set) log.print("NEWFILES    = |%s|\n", s.newfiles.text());
  if (s.siteurl.set) log.print("SITEURL     = |%s|\n", s.siteurl.text());
  if (s.newhead.set) log.print("NEWHEAD     = |%s|\n", s.newhead.text());
  if (s.newfoot.set) log.print("NEWFOOT     = |%s|\n", s.newfoot.text());
  if (s.search_line.set) log.print("SEARCH      = %d\n", s.search);
  if (s.searchhead.set) log.print("SEARCHHEAD  = |%s|\n", s.searchhead.text());
  if (s.searchfoot.set) log.print("SEARCHFOOT  = |%s|\n", s.searchfoot.text());
  for (const std::string& key : s.key_list) log.print("WWWKEY      = |%s|\n", key.c_str());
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
