// The walk of the engine fuzz target, for tests that run it over chosen files: the file is opened
// through the engine's call entry and walked along every key forward and backward, key only, in
// physical order both ways and by position. Traps when a walk visits more records than the file
// could hold. With a page access given, returns a hash of every answer (statuses, lengths,
// records, keys) for comparing two ways of reading; without one, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "btrieve/file.h"

namespace fuzz_support {

// access: the page access to use, or none for the engine's default (the program's).
std::uint64_t walk_engine(const std::uint8_t* data, std::size_t size,
                          std::optional<btrieve::page_access> access);

}  // namespace fuzz_support
