#include "dos/case_blind_names.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace dos {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether two names are equal with the case of A to Z disregarded; other bytes compare exactly.
bool names_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The name of `folder` that stands for `component`: the exact one, else the only one equal to it
// without regard to case; nullopt when there is none or more than one.
std::optional<std::string> match_in_folder(const std::string& folder, const std::string& component,
                                           file_system& in) {
  auto names = in.folder_names(folder);
  if (!names) return std::nullopt;
  if (std::find(names->begin(), names->end(), component) != names->end()) return component;
  std::optional<std::string> match;
  for (const std::string& name : *names) {
    if (!names_equal_ignoring_case(name, component)) continue;
    if (match) return std::nullopt;
    match = name;
  }
  return match;
}

}  // namespace

std::optional<std::string> find_case_blind(const std::string& path, file_system& in) {
  if (path.empty()) return std::nullopt;
  if (in.file_size(path)) return path;

  // `found` is the path resolved so far, with the "/" that ends each component already looked up;
  // the folder to look in is that text, or the current folder before the first component.
  std::string found;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string component = path.substr(start, end == std::string::npos ? end : end - start);
    if (component.empty() || component == "." || component == "..") {
      found += component;
    } else {
      auto name = match_in_folder(found.empty() ? "." : found, component, in);
      if (!name) return std::nullopt;
      found += *name;
    }
    if (end == std::string::npos) break;
    found += '/';
    start = end + 1;
  }
  // Every component matched a name, but the last one may still be a link that leads nowhere.
  if (!in.file_size(found)) return std::nullopt;
  return found;
}

std::string case_blind_path(const std::string& path, file_system& in) {
  return find_case_blind(path, in).value_or(path);
}

std::optional<std::vector<std::string>> host_folder_names(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (!folder) return std::nullopt;
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (!entry) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  // A listing cut short by an error could hide the exact name or a second match.
  if (errno != 0) return std::nullopt;
  return names;
}

}  // namespace dos
