#include "support/exit_pc.h"

#include <memory>

#include "machine/machine.h"
#include "support/scripted_console.h"

namespace testpc {

void leaveWithExitPc() {
  auto pc = std::make_unique<machine::Machine>(std::make_unique<ScriptedConsole>());
  machine::Machine::makeCurrent(pc.release());  // lives until the process ends
}

}  // namespace testpc
