#include "dos/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace dos {
namespace temporary_file {

int make_unnamed(const std::string& where) {
#ifdef O_TMPFILE
  int descriptor = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor >= 0) return descriptor;
  // A file system without unnamed files gets a named one, removed at once; a folder that is not
  // there, or not writable, gets nothing.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string pattern = where + "/qx_www.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name.data());
  return named;
}

}  // namespace temporary_file

namespace {

namespace fs = std::filesystem;

// The path with links followed as far as it exists, absolute; the path itself where even that
// fails.
fs::path real_path(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path : real;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (const fs::path& part : outer) {
    if (part.empty()) break;  // a trailing separator
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

}  // namespace

std::string temporary_folder(std::string_view given, std::string_view site) {
  fs::path site_path = fs::path(site.empty() ? std::string_view(".") : site).lexically_normal();
  if (site_path.has_relative_path() && site_path.filename().empty()) {
    site_path = site_path.parent_path();  // "site/" is "site"
  }
  const fs::path real_site = real_path(site_path);
  if (!given.empty() && !is_within(real_path(fs::path(given)), real_site)) {
    return std::string(given);
  }
  // A plain path ends in the site's own name: its parent, "." for a name alone, unless a link makes
  // that the site or a folder in it. Otherwise the parent of the site's real path.
  const fs::path name = site_path.filename();
  if (!name.empty() && name != "." && name != ".." && site_path.has_relative_path()) {
    fs::path parent = site_path.parent_path();
    if (parent.empty()) parent = ".";
    if (!is_within(real_path(parent), real_site)) return parent.string();
  }
  return real_site.parent_path().string();
}

}  // namespace dos
