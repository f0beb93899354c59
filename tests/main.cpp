// The start of every test program: GoogleTest's command line, the tests (each
// builds the PC it needs and makes it current for its span), then the PC that
// the program's exit handlers reach as the process ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/exit_pc.h"

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  testpc::leaveWithExitPc();
  return status;
}
