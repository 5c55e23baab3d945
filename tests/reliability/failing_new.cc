// The global allocation functions of the test-only variants of the programs (qx_www_failing_new,
// btrutil_failing_new): the N-th allocation through operator new fails as a real shortage would,
// where N is QX_FAIL_ALLOCATION (none when it is unset or 0). Each failure is told on standard
// error as "failing_new: allocation N failed", so a test knows when N lies past a run's last
// allocation. The shipped programs never contain this file.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

long failing_allocation() {
  static const long n = [] {
    const char* text = std::getenv("QX_FAIL_ALLOCATION");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  return n;
}

void tell_failure() {
  // Formed without memory: the number in decimal, written straight to descriptor 2.
  char text[64] = "failing_new: allocation ";
  std::size_t at = 24;
  char digits[24];
  std::size_t count = 0;
  for (long n = failing_allocation(); n > 0 && count < sizeof digits; n /= 10) {
    digits[count++] = static_cast<char>('0' + n % 10);
  }
  while (count > 0) text[at++] = digits[--count];
  for (const char* tail = " failed\n"; *tail != '\0'; ++tail) text[at++] = *tail;
  [[maybe_unused]] ssize_t written = ::write(2, text, at);
}

bool fails_now() {
  const long n = failing_allocation();
  if (n <= 0 || ++allocations != n) return false;
  tell_failure();
  return true;
}

void* allocate(std::size_t size, std::size_t alignment) {
  if (fails_now()) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* block = allocate(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](std::size_t size) { return allocate_or_throw(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
