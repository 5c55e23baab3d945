// The size of the run's one buffer for a text line read from a file: at most 255 characters and a
// terminating NUL. The run owns the buffer (run.cc); the configuration reader and the copying of
// head and foot files into pages use it in turn.
#pragma once

#include <cstddef>

constexpr std::size_t line_buffer_size = 256;
