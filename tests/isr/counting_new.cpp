// Replaces every form of the global operator new and delete for this test program.
// All of them go to malloc and free, so the sanitizers still see every block and
// each delete matches its new.
#include "counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so it is ready even for allocations made by static constructors before
// main.
std::atomic<std::size_t> counted{0};

void* allocate(std::size_t size) noexcept {
  // Relaxed order is enough because only the number matters; no other data is published through
  // it. A request that then fails is counted too.
  counted.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which orThrow would take for a failure, so an empty request asks
  // for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size, std::align_val_t align) noexcept {
  counted.fetch_add(1, std::memory_order_relaxed);
  std::size_t a = static_cast<std::size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  // Rounds up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 = 128.
  // An empty request gets one whole unit.
  const std::size_t rounded = size == 0 ? a : (size + a - 1) / a * a;  // aligned_alloc's rule
  return std::aligned_alloc(a, rounded);
}

// Turns the null that allocate returns on failure into the exception the plain forms of new must
// throw; the nothrow forms pass the null on.
void* orThrow(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace hooktest {

// A total since program start over all threads, never reset, so callers compare two readings.
std::size_t allocations() {
  return counted.load(std::memory_order_relaxed);
}

}  // namespace hooktest

void* operator new(std::size_t n) {
  return orThrow(allocate(n));
}
void* operator new[](std::size_t n) {
  return orThrow(allocate(n));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return orThrow(allocate(n, a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return orThrow(allocate(n, a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, a);
}

// free ignores null, as delete must.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
// Blocks from aligned_alloc are released with plain free, so the alignment is not needed here.
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
