// Fuzz target: the configuration reader on any bytes, then the echo of what it read. Every line of
// a hand-edited configuration file must be taken or logged, never crash the run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dos/text_file.h"
#include "run/configuration.h"
#include "tests/fuzz/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  run_settings settings;
  char line[line_buffer_size];
  // The first byte picks the size of the reads, so that lines and CR LF pairs fall across them.
  std::size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
  dos::text_reader file(std::make_unique<fuzz_support::memory_source>(data, size, chunk));
  dos::text_writer log(std::make_unique<fuzz_support::null_sink>(), dos::line_ends::crlf);
  read_configuration(file, log, settings, line);
  echo_settings(settings, log);
  log.close();
  if (settings.key_list.size() > max_keys) __builtin_trap();
  return 0;
}
