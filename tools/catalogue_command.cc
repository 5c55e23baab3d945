// btrutil catalogue: a board's two catalogue files, galfilf.dat and galfill.dat, built from the
// catalogue text form (tools/catalogue/catalogue_text.h).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/writer.h"
#include "catalog/catalogue_files.h"
#include "catalog/records.h"
#include "tools/catalogue/catalogue_keys.h"
#include "tools/catalogue/catalogue_text.h"
#include "tools/commands.h"
#include "tools/description.h"
#include "tools/output.h"

namespace btrutil {

const char* const catalogue_usage = "btrutil catalogue TEXTFILE DIR [FILEDESC LIBDESC]";

namespace {

// A definition read from a description file in place of the host's own: its records must be
// the catalogue's, and it needs the keys the program walks and looks up by.
// Its collating sequence file must be neither output; false when the description was refused.
bool read_catalogue_description(const std::string& path, std::uint16_t record_length,
                                std::size_t keys, btrieve::file_definition* out,
                                const std::vector<std::string>& outputs, int* exit_code) {
  description d;
  description_error err;
  *exit_code = exit_unreadable;
  if (!read_description(path, &d, &err, outputs)) {
    if (err.output_is_input) {
      *exit_code = usage_error(err.reason, catalogue_usage);
    } else {
      report(err.message());
    }
    return false;
  }
  if (d.definition.record_length != record_length || d.definition.variable ||
      d.definition.keys.size() < keys) {
    report(path + ": this catalogue file needs fixed records of " + std::to_string(record_length) +
           " bytes and at least " + std::to_string(keys) + (keys == 1 ? " key" : " keys"));
    return false;
  }
  *out = d.definition;
  return true;
}

// A writer's complaint about a record, pointed at the block of the text it came from.
void report_record_error(const std::string& text_path, const std::string& target,
                         const btrieve::write_error& err, const std::vector<std::size_t>& lines) {
  std::string where = target;
  if (err.record > 0 && err.record <= lines.size()) {
    where = text_path + ":" + std::to_string(lines[err.record - 1]) + ": " + target;
  }
  std::string reason = err.reason;
  if (err.earlier_record > 0 && err.earlier_record <= lines.size()) {
    reason += " (as the block on line " + std::to_string(lines[err.earlier_record - 1]) + ")";
  }
  report_status(where, err.status, reason);
}

}  // namespace

int catalogue_command(const std::vector<std::string>& arguments,
                      const btrieve::source_options& /*sources: it reads no Btrieve file*/) {
  const std::string names_wanted =
      std::string(
          "catalogue takes a catalogue text and a directory, optionally followed by the "
          "description files of ") +
      catalogue_files::files_name + " and " + catalogue_files::libraries_name;
  command_line line;
  int code = exit_usage;
  if (!parse_command_line({catalogue_usage, {}, takes(2) | takes(4), names_wanted.c_str()},
                          arguments, &line, &code)) {
    return code;
  }
  const std::vector<std::string>& args = line.names;
  const std::string& text_path = args[0];
  const std::filesystem::path dir = args[1];
  const std::string files_path = (dir / catalogue_files::files_name).string();
  const std::string libraries_path = (dir / catalogue_files::libraries_name).string();
  // Neither output may be an input, nor may the two outputs be one file.
  std::vector<std::string> inputs(args.begin(), args.end());
  inputs.erase(inputs.begin() + 1);
  auto refused = [&](const std::vector<std::string>& others) {
    std::string same;
    if (!output_is_an_input(libraries_path, others, &same) &&
        !output_is_an_input(files_path, others, &same)) {
      return false;
    }
    usage_error(same, catalogue_usage);
    return true;
  };
  if (refused(inputs)) return exit_usage;
  if (same_file(files_path, libraries_path)) {
    return usage_error(
        files_path + " and " + libraries_path + " are the same file; nothing read, nothing written",
        catalogue_usage);
  }

  catalogue_text::catalogue c;
  std::string message;
  if (!catalogue_text::read_file(text_path, &c, &message)) {
    report(message);
    return exit_unreadable;
  }

  btrieve::file_definition files_def = catalogue_text::file_catalogue_definition();
  btrieve::file_definition libraries_def = catalogue_text::library_catalogue_definition();
  int refused_code = exit_unreadable;
  if (args.size() == 4 &&
      (!read_catalogue_description(args[2], file_record::size, catalogue_files::files_keys,
                                   &files_def, {libraries_path, files_path}, &refused_code) ||
       !read_catalogue_description(args[3], library_record::size, catalogue_files::libraries_keys,
                                   &libraries_def, {libraries_path, files_path}, &refused_code))) {
    return refused_code;
  }

  std::vector<btrieve::record_bytes> file_records, library_records;
  std::vector<std::size_t> file_lines, library_lines;
  for (const auto& f : c.files) {
    file_records.push_back(catalogue_text::file_record_bytes(f));
    file_lines.push_back(f.line);
  }
  for (const auto& l : c.libraries) {
    library_records.push_back(catalogue_text::library_record_bytes(l));
    library_lines.push_back(l.line);
  }

  // Both files are checked before either is written, so a fault never leaves one new file
  // beside an old one.
  btrieve::write_error err;
  if (!btrieve::check_definition(files_def, &err)) return report_status(files_path, err);
  if (!btrieve::check_definition(libraries_def, &err)) return report_status(libraries_path, err);
  if (!btrieve::check_records(files_def, file_records, &err)) {
    report_record_error(text_path, files_path, err, file_lines);
    return exit_unreadable;
  }
  if (!btrieve::check_records(libraries_def, library_records, &err)) {
    report_record_error(text_path, libraries_path, err, library_lines);
    return exit_unreadable;
  }

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    report(dir.string() + ": cannot make the directory: " + ec.message());
    return exit_unreadable;
  }
  // Both outputs are opened before either is written, so one that is refused (a FIFO, a
  // directory, ...) leaves the other as it was too.
  std::vector<std::uint8_t> library_image, file_image;
  if (!btrieve::build_file(libraries_def, library_records, &library_image, &err)) {
    return report_status(libraries_path, err);
  }
  if (!btrieve::build_file(files_def, file_records, &file_image, &err)) {
    return report_status(files_path, err);
  }
  output_file libraries_out, files_out;
  std::string reason;
  // Both are written whole before either is renamed into place, so that a full disk leaves both
  // old files as they were.
  auto written = [&](output_file& out, const std::string& path,
                     const std::vector<std::uint8_t>& image) {
    out.write(image.data(), image.size());  // a failed write is reported by finish
    if (out.finish(&reason)) return true;
    report_status(path, btrieve::status_create_error, reason);
    return false;
  };
  auto placed = [&](output_file& out, const std::string& path) {
    if (out.place(&reason)) return true;
    report_status(path, btrieve::status_create_error, reason);
    return false;
  };
  if (!libraries_out.open(libraries_path, &reason)) {
    return report_status(libraries_path, btrieve::status_create_error, reason);
  }
  if (!files_out.open(files_path, &reason)) {
    return report_status(files_path, btrieve::status_create_error, reason);
  }
  if (!written(libraries_out, libraries_path, library_image) ||
      !written(files_out, files_path, file_image) || !placed(libraries_out, libraries_path) ||
      !placed(files_out, files_path)) {
    return exit_unreadable;
  }
  std::printf("%s: %zu libraries\n%s: %zu files\n", libraries_path.c_str(), library_records.size(),
              files_path.c_str(), file_records.size());
  return exit_done;
}

}  // namespace btrutil
