// The signal-safe line and write: what a handler says comes out whole, cut to
// its buffer with the line end kept, and numbers at both ends of their range.
#include "base/signal_safe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

namespace {

TEST(SafeLine, NumbersReadAsTheirDecimalAndHexText) {
  struct Row {
    std::int64_t value;
    const char* decimal;
  };
  const Row rows[] = {
      {0, "0"},
      {7, "7"},
      {-1, "-1"},
      {1234567890, "1234567890"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Row& row : rows) {
    base::SafeLine<64> line;
    line.decimal(row.value);
    EXPECT_EQ(line.view(), row.decimal) << row.decimal;
  }
  base::SafeLine<64> line;
  line.hex(0x3BC, 4).text(" ").hex(0x1F, 2).text(" ").hex(0xABC, 2);
  EXPECT_EQ(line.view(), "0x03BC 0x1F 0xBC");
}

TEST(SafeLine, AFullLineIsCutAndStillEnds) {
  base::SafeLine<8> line;
  line.text("abc").decimal(123456).text("never").end();
  EXPECT_EQ(line.view(), "abc1234\n");
  line.end();
  EXPECT_EQ(line.view(), "abc1234\n");  // nothing past the buffer
}

TEST(WriteAll, ALongLineArrivesWholeAndAClosedReaderIsAFailure) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than the pipe holds: the write goes on as the reader takes it.
  const std::string text(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
      got.append(buffer, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(base::writeAll(fds[1], text));
  ::close(fds[1]);
  reader.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_EQ(got, text);

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  errno = 0;
  EXPECT_FALSE(base::writeAll(fds[1], "lost\n"));
  EXPECT_EQ(errno, EPIPE);
  base::SafeLine<16> line;
  line.text("lost").end();
  errno = ENOENT;
  EXPECT_FALSE(line.writeTo(fds[1]));
  EXPECT_EQ(errno, ENOENT);  // a handler's errno is left as it was
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
}

}  // namespace
