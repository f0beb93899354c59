// The helper every test and benchmark starts its child processes with: where
// each stream goes, the variables and directory the child gets, a program that
// cannot be run, and a child that outstays its time.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using support::Child;

// Describes small child processes, runs them and checks what comes back. Most cases go through
// support::runToEnd, which takes a Child and returns the captured output, the wait status and
// whether the child started and ended; the last test drives a support::ChildProcess step by step
// instead. shell() builds the common description, and each test then changes only the fields it is
// about.
Child shell(const std::string& script) {
  Child child;
  child.program = "sh";
  child.arguments = {"-c", script};
  return child;
}

TEST(ChildProcess, StreamsVariablesAndDirectoryAreWhatWasAsked) {
  ::setenv("GLOVE_CHILD_TEST_GONE", "inherited", 1);
  ::setenv("GLOVE_CHILD_TEST_KEPT", "inherited", 1);
  struct Row {
    const char* what;
    Child child;
    std::string out;
    std::string err;
  };
  Child separate = shell("echo out; echo err >&2");
  Child merged = shell("echo out; echo err >&2");
  merged.err = support::kToOutput;
  // ${NAME-unset} without a colon falls back only when the variable is absent, so one merely
  // emptied would print nothing and fail the row.
  Child variables =
      shell("echo \"${GLOVE_CHILD_TEST_GONE-unset} $GLOVE_CHILD_TEST_KEPT $GLOVE_SET\"");
  variables.unset = {"GLOVE_CHILD_TEST_GONE"};
  variables.set = {{"GLOVE_SET", "set"}};
  Child directory = shell("pwd");
  directory.dir = "/";
  Child input = shell("cat; echo end");  // standard input is /dev/null unless asked
  Child forked;
  forked.run = [] {
    std::puts("from the copy");
    // Off a terminal, stdout is fully buffered; flushing here gets the text out however the copy
    // ends.
    std::fflush(stdout);
    return 0;
  };
  const Row rows[] = {
      {"out and err apart", separate, "out\n", "err\n"},
      {"err where out goes", merged, "out\nerr\n", ""},
      {"variables removed, kept and set", variables, "unset inherited set\n", ""},
      {"the working directory", directory, "/\n", ""},
      {"standard input empty", input, "end\n", ""},
      {"code of this process", forked, "from the copy\n", ""},
  };
  for (const Row& row : rows) {
    const support::Finished run = support::runToEnd(row.child);
    EXPECT_TRUE(run.started) << row.what;
    EXPECT_EQ(run.exitStatus(), 0) << row.what;
    EXPECT_EQ(run.out, row.out) << row.what;
    EXPECT_EQ(run.err, row.err) << row.what;
  }
  ::unsetenv("GLOVE_CHILD_TEST_GONE");
  ::unsetenv("GLOVE_CHILD_TEST_KEPT");
}

TEST(ChildProcess, AProgramThatCannotRunIsNotStartedAndOneThatOutstaysItsTimeIsKilled) {
  Child missing;
  missing.program = "/nonexistent/glove-child-test";
  EXPECT_FALSE(support::runToEnd(missing).started);
  Child unknown;
  // With no slash in it, the name is looked up in PATH, unlike the path above.
  unknown.program = "glove-child-test-not-in-path";
  EXPECT_FALSE(support::runToEnd(unknown).started);

  // exec makes sleep take over the shell's process, so the kill hits sleep itself and leaves no
  // grandchild holding the output open.
  Child sleeper = shell("exec sleep 30");
  sleeper.timeout = std::chrono::milliseconds(200);
  const support::Finished run = support::runToEnd(sleeper);
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.ended);
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGKILL);
  // A child ended by a signal has no exit code, so the result is empty rather than a number.
  EXPECT_EQ(run.exitStatus(), std::nullopt);
}

TEST(ChildProcess, APipedInputReachesTheChildAndItsEndEndsIt) {
  Child cat = shell("cat");
  cat.in = support::kPipe;
  support::ChildProcess process(cat);
  ASSERT_TRUE(process.started());
  ASSERT_EQ(::write(process.in(), "key", 3), 3);
  // cat reads until end of file; were this end still open, it would keep waiting and so would the
  // loop and wait() below.
  process.closeInput();
  std::string out;
  while (support::readSome(process.out(), out, 1000)) {
  }
  EXPECT_EQ(out, "key");
  const int status = process.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
