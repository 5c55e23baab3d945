// Puts files out of the page cache, for the cold runs of the whole-run benchmark (bench/run):
//
//   bench_evict <file>...
//
// Each file (a symbolic link is followed) is written back where it has changes, then its pages are
// dropped with posix_fadvise(POSIX_FADV_DONTNEED). Exit codes: 0 all evicted, 1 a file could not
// be opened or advised (named on standard error), 2 wrong usage.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_evict <file>...\n");
    return 2;
  }
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "bench_evict: %s: %s\n", argv[i], std::strerror(errno));
      code = 1;
      continue;
    }
    ::fdatasync(fd);
    const int e = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (e != 0) {
      std::fprintf(stderr, "bench_evict: %s: %s\n", argv[i], std::strerror(e));
      code = 1;
    }
    ::close(fd);
  }
  return code;
}
