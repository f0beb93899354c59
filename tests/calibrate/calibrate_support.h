// Helpers of the calibration tests: a delay loop of known speed (each run
// advances a clock of its own by passes / rate, the rates taken in turn from a
// list), and the example glove.ini.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ini/store_support.h"
#include "tools/calibrate/measure.h"

namespace calibrate_test {

struct FakeLoop {
  std::vector<double> rates;  // passes per µs of the runs, in turn, repeated
  double slowUntilUs = 0;     // before this time on its clock, the loop runs at slowRate
  double slowRate = 0;
  double nowUs = 0;
  std::vector<std::uint32_t> runs;  // the passes asked for, per run

  static std::shared_ptr<FakeLoop> at(std::vector<double> rates) {
    auto loop = std::make_shared<FakeLoop>();
    loop->rates = std::move(rates);
    return loop;
  }
};

// The loop under test as measure() takes it; it keeps the fake alive.
inline calibrate::LoopUnderTest loopOf(std::shared_ptr<FakeLoop> fake) {
  return calibrate::LoopUnderTest{[fake](std::uint32_t passes) {
                                    const double rate =
                                        fake->nowUs < fake->slowUntilUs
                                            ? fake->slowRate
                                            : fake->rates[fake->runs.size() % fake->rates.size()];
                                    fake->runs.push_back(passes);
                                    fake->nowUs += rate > 0 ? passes / rate : 0;
                                    return passes;
                                  },
                                  [fake] { return fake->nowUs; }};
}

// examples/glove.ini as it is in the source tree.
inline std::string exampleIni() {
  return initest::fileBytes(
      std::filesystem::path(GLOVE_TEST_DATA_DIR).parent_path().parent_path().parent_path() /
      "examples" / "glove.ini");
}

}  // namespace calibrate_test
