// glove-calibrate: the delay loop measured, [Timings] written in microseconds.
// Its start: the command line is answered; the program's PC is made (only its
// delay loop runs here) and handed over; the measurement runs and writes
// glove.ini; its status is the process's.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <span>

#include "machine/console.h"
#include "machine/machine.h"
#include "tools/calibrate/calibrate.h"

namespace {

// Only the delay loop runs here, and it reads no keys: none is ever waiting.
class NoKeyboard final : public machine::Console {
 public:
  bool keyWaiting() override { return false; }
  int readKey() override { return -1; }
};

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = calibrate::parseArguments(std::span<char* const>(argv + 1, argc - 1));
  if (const int* status = std::get_if<int>(&parsed)) return *status;

  // The program's loop runs on the program's PC, with no host: nothing interrupts
  // the timed runs, as nothing interrupts the waits inside the glove's tick. It
  // lives until the process ends.
  machine::Machine::makeCurrent(new machine::Machine(std::make_unique<NoKeyboard>()));

  const calibrate::Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
  return calibrate::run(std::get<calibrate::Options>(parsed), calibrate::programLoop(),
                        calibrate::MeasureSettings{}, "glove.ini", console);
}
