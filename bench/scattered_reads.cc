// What reading records that lie scattered through a file costs here: the least a key path over a
// catalogue in upload order costs beyond one in key order, where every record is a read of its
// own (the engine reads the file, it never maps it: see btrieve/file.cc).
//
//   bench_scattered_reads <file> [<reads> [<length>]]
//
// Reads <length> bytes (default 1009, a slot of galfilf.dat) at <reads> places (default
// 1,000,000) of the file drawn from a fixed seed, once with one pread each and once by copying
// them out of a read-only mapping of the whole file, and prints for each the time, the time a
// read and how much the peak resident memory grew (a mapping's pages count as resident once
// touched). Run it after reading the file once (cat file >/dev/null), so that both take it from
// the page cache, and pinned (taskset -c N) to compare with qx_www on that processor. Exit codes:
// 0 done, 1 the file cannot be read or is shorter than <length>, 2 wrong usage.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/random_source.h"

namespace {

constexpr long most_reads = 100'000'000;
constexpr long longest_read = 65536;

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool number_argument(const char* text, long low, long high, long* out) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

void report(const char* how, long reads, long length, double seconds, long grown_kib) {
  std::printf("%-7s %ld reads of %ld bytes: %.3f s, %.3f us a read, peak resident +%ld MiB\n", how,
              reads, length, seconds, seconds * 1e6 / static_cast<double>(reads), grown_kib / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  long reads = 1'000'000;
  long length = 1009;
  if (argc < 2 || argc > 4 || (argc > 2 && !number_argument(argv[2], 1, most_reads, &reads)) ||
      (argc > 3 && !number_argument(argv[3], 1, longest_read, &length))) {
    std::fprintf(stderr, "usage: %s <file> [<reads> (1 to %ld) [<length> (1 to %ld)]]\n", argv[0],
                 most_reads, longest_read);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < static_cast<std::uint64_t>(length)) {
    std::fprintf(stderr, "%s: %s is shorter than %ld bytes\n", argv[0], argv[1], length);
    return 1;
  }
  // Places 8-byte aligned, anywhere a whole read fits.
  random_source random(23);
  const std::uint64_t places = (size - static_cast<std::uint64_t>(length)) / 8 + 1;
  std::vector<std::uint64_t> offsets(static_cast<std::size_t>(reads));
  for (std::uint64_t& o : offsets) o = random.next() % places * 8;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(length));
  std::uint64_t sum = 0;  // what was read counts, so that no copy is left out

  long before = peak_resident_kib();
  auto start = std::chrono::steady_clock::now();
  for (const std::uint64_t o : offsets) {
    if (::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(o)) != length) {
      std::fprintf(stderr, "%s: a read of %s came back short\n", argv[0], argv[1]);
      return 1;
    }
    sum += buffer[0];
  }
  const double read_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report("pread", reads, length, read_seconds, peak_resident_kib() - before);

  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "%s: cannot map %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  ::madvise(mapped, size, MADV_RANDOM);
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  before = peak_resident_kib();
  start = std::chrono::steady_clock::now();
  for (const std::uint64_t o : offsets) {
    std::memcpy(buffer.data(), bytes + o, buffer.size());
    sum += buffer[0];
  }
  const double map_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report("mapped", reads, length, map_seconds, peak_resident_kib() - before);
  ::munmap(mapped, size);
  ::close(fd);
  std::fprintf(stderr, "(checksum %llu)\n", static_cast<unsigned long long>(sum));
  return 0;
}
