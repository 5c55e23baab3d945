/*
 * Forwards each file operation to the run's file system and returns the result unlogged, leaving
 * callers to report failures.
 */
#include "pages/page_output.h"

#include "dos/case_blind_names.h"

std::unique_ptr<dos::text_writer> page_output::create(const std::string& path) const {
  return dos::create_text_file(*files_, path);
}

std::unique_ptr<dos::text_reader> page_output::open(const std::string& path) const {
  return dos::open_text_file(*files_, path);
}

// Needed before open for a name from the settings, since open does no look-up itself.
std::string page_output::find(const std::string& path) const {
  return dos::case_blind_path(path, *files_);
}

std::optional<std::int64_t> page_output::file_size(const std::string& path) const {
  return files_->file_size(path);
}

// False alone is ambiguous, so make_search_folder then asks folder_names whether the folder is
// there.
bool page_output::make_folder(const std::string& path) const {
  return files_->make_directory(path);
}

std::optional<std::vector<std::string>> page_output::folder_names(const std::string& path) const {
  return files_->folder_names(path);
}

bool page_output::remove_file(const std::string& path) const { return files_->remove_file(path); }
