// What the page writers write and read through: the file system the run hands them and the
// console. Every page, folder and index part they make, every head, foot and master list they read
// and every console line they write goes through it, so that tests can hand the writers a file
// system that fails, fills up or changes, and nothing of the run is reached as a global.
//
// The methods may be called from several threads at once (the search index writes its parts on
// threads of its own) where the file system allows it, as the host's does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/file_system.h"
#include "dos/text_file.h"

class page_output {
 public:
  page_output(dos::file_system& files, dos::text_writer& console)
      : files_(&files), console_(&console) {}

  // A page file created for writing in text mode, replacing an existing one; nullptr when it
  // cannot be created.
  std::unique_ptr<dos::text_writer> create(const std::string& path) const;
  // A file opened for reading in text mode, under exactly the path given; nullptr when it cannot
  // be opened.
  std::unique_ptr<dos::text_reader> open(const std::string& path) const;
  // Where a file the settings name lies, found whatever the letter case of its name as the board
  // host would find it (dos/case_blind_names.h); the name itself when it is not found.
  std::string find(const std::string& path) const;
  // The size of a regular file; nullopt when there is none.
  std::optional<std::int64_t> file_size(const std::string& path) const;
  // Makes one folder level; false when it exists already or cannot be made.
  bool make_folder(const std::string& path) const;
  // The names in a folder; nullopt when it cannot be read.
  std::optional<std::vector<std::string>> folder_names(const std::string& path) const;
  // Removes a file; false when it is not removed.
  bool remove_file(const std::string& path) const;
  // Standard output, as the run writes it.
  dos::text_writer& console() const { return *console_; }

 private:
  dos::file_system* files_;
  dos::text_writer* console_;
};
