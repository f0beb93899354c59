// The timed benchmarks' command line: --quick (shorter, rougher runs) beside
// --help and --version, and nothing else.
#pragma once

#include <optional>
#include <string_view>

#include "cli/options.h"

namespace bench {

// Sets quick when --quick is given; an exit status when the program is to end
// at once (it answered --help or --version, or refused an argument).
inline std::optional<int> readQuickOption(const cli::Program& program, int argc, char** argv,
                                          bool& quick) {
  quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (auto status = cli::helpOrVersion(program, arg)) return status;
    if (arg != "--quick") return cli::usageError(program, "unknown argument " + cli::shown(arg));
    quick = true;
  }
  return std::nullopt;
}

}  // namespace bench
