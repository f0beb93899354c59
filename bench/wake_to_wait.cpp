// Where glove-sim's time goes from a tick's wake-up to its next wait, measured
// in place: preloaded into glove-sim (LD_PRELOAD, by tick_bench --steps), it
// wraps sigwaitinfo, the halt's wait, and write and the stream's first
// operator<<(int) of a line, and times each step of a tick against
// CLOCK_MONOTONIC. A tick that writes one line to standard output splits into
// the sample (from the wake-up to the line's first number: the timer hook, its
// packet and filters, back to the display loop), the formatting, the write, and
// what follows until the next wait (the key test); a tick that writes nothing
// is timed whole. At the process's end it writes the medians and means, of all
// but the first quarter of the ticks (the start), to $WAKE_TO_WAIT_OUT.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint64_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// The next definition of a function, the C library's or the C++ library's.
template <typename F>
F next(const char* name) {
  void* const found = dlsym(RTLD_NEXT, name);
  F f;
  static_assert(sizeof f == sizeof found);
  std::memcpy(&f, &found, sizeof f);
  return f;
}

enum Step { kWhole, kSample, kFormat, kWrite, kAfter, kSteps };
const char* const kNames[kSteps] = {"whole", "sample", "format", "write", "after"};
constexpr std::size_t kCapacity = 1 << 18;

// Static storage: nothing allocates on the measured path.
std::uint32_t lines[kSteps][kCapacity];
std::uint32_t quiet[kCapacity];
std::size_t lineCount = 0, quietCount = 0;
std::uint64_t wokeAt = 0, firstNumberAt = 0, writeAt = 0, wroteAt = 0;
int writes = 0;

std::uint32_t span(std::uint64_t from, std::uint64_t to) {
  return static_cast<std::uint32_t>(to > from ? to - from : 0);
}

void note(std::uint64_t waitAt) {
  if (wokeAt == 0) return;
  if (writes == 0 && quietCount < kCapacity) {
    quiet[quietCount++] = span(wokeAt, waitAt);
  } else if (writes == 1 && firstNumberAt != 0 && lineCount < kCapacity) {
    lines[kWhole][lineCount] = span(wokeAt, waitAt);
    lines[kSample][lineCount] = span(wokeAt, firstNumberAt);
    lines[kFormat][lineCount] = span(firstNumberAt, writeAt);
    lines[kWrite][lineCount] = span(writeAt, wroteAt);
    lines[kAfter][lineCount] = span(wroteAt, waitAt);
    ++lineCount;
  }
}

// Median and mean of all but the first quarter.
void summary(char* out, std::size_t room, std::uint32_t* v, std::size_t n) {
  const std::size_t skip = n / 4;
  v += skip;
  n -= skip;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += v[i];
  std::sort(v, v + n);
  std::snprintf(out, room, "p50 %u mean %.0f", v[n / 2], sum / static_cast<double>(n));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);

struct Report {
  ~Report() {
    const char* path = std::getenv("WAKE_TO_WAIT_OUT");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    char text[1024];
    char part[64];
    int used = 0;
    const auto add = [&](const char* s) {
      used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "%s", s);
    };
    if (quietCount >= 100) {
      summary(part, sizeof part, quiet, quietCount);
      used +=
          std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                        "ticks without a line: %zu, ns %s\n", quietCount - quietCount / 4, part);
    }
    if (lineCount >= 100) {
      used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                            "ticks with a line: %zu, ns", lineCount - lineCount / 4);
      for (int s = 0; s < kSteps; ++s) {
        summary(part, sizeof part, lines[s], lineCount);
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "  %s %s",
                              kNames[s], part);
      }
      add("\n");
    }
    static const WriteFn realWrite = next<WriteFn>("write");
    if (used > 0) realWrite(fd, text, static_cast<std::size_t>(used));
    ::close(fd);
  }
} report;

}  // namespace

extern "C" int sigwaitinfo(const sigset_t* set, siginfo_t* info) {
  using Fn = int (*)(const sigset_t*, siginfo_t*);
  static const Fn real = next<Fn>("sigwaitinfo");
  note(now());
  const int got = real(set, info);
  wokeAt = now();
  firstNumberAt = 0;
  writes = 0;
  return got;
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const WriteFn real = next<WriteFn>("write");
  if (fd != 1) return real(fd, data, size);
  const std::uint64_t at = now();
  const ssize_t n = real(fd, data, size);
  wroteAt = now();
  writeAt = at;
  ++writes;
  return n;
}

// std::ostream::operator<<(int) by its symbol, as the sample line's numbers go out.
extern "C" void* _ZNSolsEi(void* stream, int value) {
  using Fn = void* (*)(void*, int);
  static const Fn real = next<Fn>("_ZNSolsEi");
  if (firstNumberAt == 0) firstNumberAt = now();
  return real(stream, value);
}
