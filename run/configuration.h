// The configuration file qx_www.cfg and the settings it gives a run.
//
// One setting per line, KEY=value. Keys and the words YES, DIRECT, FTP and MASTER are compared
// whole, disregarding the case of A to Z only; neither key nor value is trimmed. Lines are read in
// text mode, at most 255 characters at a time (a longer line is taken as several lines). A line
// that begins with "#" or a space, or holds no "=", is ignored; an unknown key, or a WWWKEY beyond
// the tenth, is logged as "Unrecognized: KEY = value".
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "dos/file_system.h"
#include "dos/text_file.h"
#include "pages/page_settings.h"
#include "run/line_buffer.h"

// Every key of the configuration file steers the page writers: the settings of a run are theirs.
using run_settings = page_settings;

constexpr std::size_t max_keys = 10;
constexpr int max_newfiles_days = 36500;

// Reads every line of the configuration file into settings, through the run's line buffer,
// logging unrecognised lines to log.
void read_configuration(dos::text_reader& file, dos::text_writer& log, run_settings& settings,
                        char (&line)[line_buffer_size]);

// Writes the block of values read: "Values read from QX_WWW.CFG:", then a line for each key, in
// the order of configuration_keys: "KEY         = |VALUE|" for a text ("(null)" when unset),
// "KEY         = N" for a flag, the key filled with spaces to 12 characters, and "ACCESS = N".
// The keys from CHARSET to SEARCHFOOT have a line only when the file gave them; WWWKEY has one
// for each key held, last.
void echo_settings(const run_settings& settings, dos::text_writer& log);

// Every key the file may give, in the order of the echo block.
std::vector<std::string_view> configuration_keys();

// Makes the paths among the settings paths of this machine, for a configuration written on the
// board host. Called after the echo, which keeps them as configured; the settings named are
// WEBSUB, LIBSUB, ASCMFL, ZIPMFL and the six heads and feet.
//   - A path that begins with a drive letter (C:, C:\BBS\...) names nothing here: the setting
//     becomes unset, and "Drive letter in KEY=VALUE: give a path on this machine" is logged.
//   - A path that holds a backslash and does not exist as written has each backslash read as
//     "/". A file the run reads (ASCMFL, ZIPMFL, the heads and feet) is then looked up whatever the
//     case of its name (dos/case_blind_names.h) and takes the name found; a folder the run writes
//     into (WEBSUB, LIBSUB) never is: it is made, or written into, under that name.
// Every other value stays as configured, so a configuration without either gives the same run.
// Everything after uses the paths as resolved: the files opened, the pages' folders, the links
// to LIBSUB and to the master lists, and the log's later lines about them.
void resolve_paths(run_settings& settings, dos::text_writer& log, dos::file_system& files);
