// Every allocation through operator new in this test program is counted, so a test
// can show that a stretch of code allocates nothing.
#pragma once

#include <cstddef>

namespace hooktest {

std::size_t allocations();

}  // namespace hooktest
