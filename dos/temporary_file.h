// Files for data a run keeps out of memory for a while (the sorted runs of the catalogue walk and
// of the search index, spill/sorter.h), and the one rule for the folder they go to.
//
// A temporary file has no name from the moment it exists (O_TMPFILE, or a name removed at once
// where the file system lacks it): whatever way the process ends, exit 90 or a kill included,
// nothing of it is left behind.
#pragma once

#include <string>
#include <string_view>

namespace dos {
namespace temporary_file {

// A new descriptor, open for reading and writing, of a file without a name in folder; -1 with
// errno set when none can be made there.
int make_unnamed(const std::string& folder);

}  // namespace temporary_file

// The folder of a run's temporary files: given (the value of TMPDIR) when it is not empty and is
// neither the site's folder nor inside it, otherwise the folder that holds the site's folder
// (site: WEBSUB as the run reads it, from the working directory). So they are never in the site,
// and, unless TMPDIR says otherwise, on the disk that takes the site rather than in a /tmp that
// may be held in memory. Relative where site is a plain relative path ("site" gives "."); the
// folders' real paths (links followed) decide what is inside what.
std::string temporary_folder(std::string_view given, std::string_view site);

}  // namespace dos
