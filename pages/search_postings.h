// The postings of the search index: for every word, the numbers of the entries that hold it.
//
// The index builder hands each entry's words to a posting_store as the entries are numbered, and
// takes them back at the end word by word in byte order, each word with its entry numbers in
// ascending order. The store keeps them in memory up to a bound; past it, what it holds goes to a
// temporary file (dos/temporary_file.h) as a run sorted by word, and the runs are merged at the
// end. Whatever the bound, what comes back is the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// One thread.
class posting_store {
 public:
  virtual ~posting_store() = default;
  // A word of an entry. Entries come in ascending order; a word given again for the same entry is
  // taken once. False when a run could not be written to its temporary file.
  virtual bool add(std::string_view word, std::uint32_t entry) = 0;
  // Ends the input and calls each(word, entries) for every word in byte order. False, after
  // stopping, when a temporary file could not be written or read.
  using word_visitor = std::function<void(std::string_view, const std::vector<std::uint32_t>&)>;
  virtual bool finish(const word_visitor& each) = 0;
  // Runs written to temporary files so far, and their bytes.
  virtual std::size_t runs() const = 0;
  virtual std::uint64_t run_bytes() const = 0;
};

// A store that holds about memory_bytes before it writes a run.
std::unique_ptr<posting_store> make_posting_store(std::size_t memory_bytes);
