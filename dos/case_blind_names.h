// File names as the original platform resolves them.
//
// The board host's file system is blind to letter case: its files come over as GALFILF.DAT,
// QX_WWW.CFG or LIBHEAD.HTM, and the configuration may name them in any case. A file the program
// reads by a name (the configuration, the two catalogue files, heads, feet, master lists) is
// therefore found as the host would find it:
//
//   - the exact path, when it exists;
//   - otherwise the path is taken component by component, each looked up in the folder reached so
//     far: the name that equals it exactly, else the one name in that folder that equals it with
//     the case of the ASCII letters A to Z disregarded (other bytes compare exactly). A component
//     that equals several names that way, none exactly, or no name at all, leaves the file not
//     found; so does a folder that cannot be listed.
//
// Empty components (a leading "/", doubled slashes) and "." and ".." are kept as they stand. The
// lookup goes through the file system it is given (file_system.h), so tests can give it a fake one.
// Files the program writes are never looked up this way: they keep the names they are given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dos/file_system.h"

namespace dos {

// The path under which the file named by `path` exists, as above; nullopt when it is not found.
std::optional<std::string> find_case_blind(const std::string& path, file_system& in);

// The path to open for a file read by its name: what find_case_blind finds, else `path` itself, so
// that opening it fails just as it fails for a missing exact name.
std::string case_blind_path(const std::string& path, file_system& in);

// The names in a folder of the host, "." and ".." left out, in the order the system gives them;
// nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> host_folder_names(const std::string& path);

}  // namespace dos
