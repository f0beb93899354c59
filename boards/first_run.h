// What glove-sim does before the program starts in a directory without a
// glove.ini: it copies the example settings for the virtual PC there and says
// so, where the program alone would stop at the calibration it cannot guess.
// The program's own behaviour with a glove.ini is untouched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace boards {

// Where the example is, from the executable's place: PREFIX/share/doc/powerglove
// for PREFIX/bin/glove-sim as installed, the source tree's examples/ for a
// build tree's build/PRESET/glove-sim.
inline constexpr const char* kInstalledExample = "share/doc/powerglove/glove.ini";
inline constexpr const char* kSourceExample = "examples/glove.ini";

// The example settings for the executable at executable, when they are there.
std::optional<std::filesystem::path> exampleSettingsFor(const std::filesystem::path& executable);

// The path of the running executable (/proc/self/exe); empty when unknown.
std::filesystem::path thisExecutable();

// When workingDir has no glove.ini (nothing of that name at all), the example
// copied there whole, and one line (without the board's prefix) saying so or,
// when there is no example or it cannot be copied, why and what to do. Empty
// when there is a glove.ini: the program reads it as it is.
std::string offerExampleSettings(const std::filesystem::path& executable,
                                 const std::filesystem::path& workingDir);

}  // namespace boards
