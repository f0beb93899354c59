#include "machine/console_output.h"

#include "base/signal_safe.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace machine {

// As the classic num_put does: a base other than oct or hex is decimal, the sign
// shows only when negative (unless showpos), and an adjustment other than left
// or internal pads on the left; the width is used once.
DecimalPut::Iterator DecimalPut::do_put(Iterator out, std::ios_base& io, char fill,
                                        long value) const {
  const std::ios_base::fmtflags flags = io.flags();
  const std::ios_base::fmtflags base = flags & std::ios_base::basefield;
  const std::ios_base::fmtflags adjust = flags & std::ios_base::adjustfield;
  if (base == std::ios_base::oct || base == std::ios_base::hex ||
      (flags & std::ios_base::showpos) || adjust == std::ios_base::left ||
      adjust == std::ios_base::internal) {
    return std::num_put<char>::do_put(out, io, fill, value);
  }
  char text[24];  // 19 digits of a 64-bit long and its sign
  char* const end = text + sizeof text;
  char* first = end;
  // In unsigned arithmetic, so that the most negative value has a magnitude.
  unsigned long magnitude =
      value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  const std::streamsize length = end - first;
  for (std::streamsize pad = io.width() - length; pad > 0; --pad) *out++ = fill;
  io.width(0);
  for (const char* c = first; c != end; ++c) *out++ = *c;
  return out;
}

std::locale decimalLocale() {
  return std::locale(std::locale::classic(), new DecimalPut);
}

namespace {

// A closed pipe has raised SIGPIPE already; nothing more to do for it here.
void writeAll(int fd, const char* bytes, std::size_t n) noexcept {
  base::writeAll(fd, std::string_view(bytes, n));
}

ConsoleOutput* standardOutput = nullptr;

}  // namespace

// One standard stream's buffer: a line is built in it and goes to the
// ConsoleOutput at each flush.
class ConsoleOutput::Stream final : public std::streambuf {
 public:
  Stream(ConsoleOutput& output, int fd) : output_(output), fd_(fd) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }

 protected:
  int_type overflow(int_type c) override {
    pass();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      pass();
      if (n > epptr() - pptr()) {
        output_.add(fd_, s, static_cast<std::size_t>(n));
        return n;
      }
    }
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  int sync() override {
    pass();
    return 0;
  }

 private:
  void pass() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    if (n == 0) return;
    output_.add(fd_, pbase(), n);
    setp(buffer_, buffer_ + sizeof buffer_);
  }

  ConsoleOutput& output_;
  const int fd_;
  char buffer_[4096];
};

ConsoleOutput::ConsoleOutput() : held_(new char[kHeldBytes]) {}

ConsoleOutput* ConsoleOutput::standard() {
  return standardOutput;
}

void ConsoleOutput::hold(bool on) {
  if (!on) release();
  holding_ = on;
}

void ConsoleOutput::add(int fd, const char* bytes, std::size_t n) {
  if (!holding_) {
    writeAll(fd, bytes, n);
    return;
  }
  if (used_ + n > kHeldBytes || (runCount_ == kMaxRuns && runs_[runCount_ - 1].fd != fd)) release();
  if (n > kHeldBytes) {
    writeAll(fd, bytes, n);
    return;
  }
  busy_ = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(held_.get() + used_, bytes, n);
  used_ += n;
  if (runCount_ > 0 && runs_[runCount_ - 1].fd == fd) {
    runs_[runCount_ - 1].end = used_;
  } else {
    runs_[runCount_++] = Run{fd, used_};
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busy_ = false;
}

void ConsoleOutput::release() noexcept {
  if (runCount_ == 0) return;
  busy_ = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writeOut();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  busy_ = false;
}

void ConsoleOutput::releaseFromSignal() noexcept {
  if (!busy_) writeOut();
}

void ConsoleOutput::writeOut() noexcept {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < runCount_; ++i) {
    writeAll(runs_[i].fd, held_.get() + begin, runs_[i].end - begin);
    begin = runs_[i].end;
  }
  runCount_ = 0;
  used_ = 0;
}

void prepareConsoleOutput() {
  std::ios_base::sync_with_stdio(false);
  if (!standardOutput) {
    // Both live as long as the process: the program writes from its exit handlers.
    standardOutput = new ConsoleOutput;
    std::cout.rdbuf(new ConsoleOutput::Stream(*standardOutput, STDOUT_FILENO));
    std::cerr.rdbuf(new ConsoleOutput::Stream(*standardOutput, STDERR_FILENO));
  }
  std::cout.imbue(decimalLocale());
}

}  // namespace machine
