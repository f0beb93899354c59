/*
 * Builds the text a run of the program is expected to print, so that tests can compare output to
 * the byte. The texts nest: the start-up lines open the ready text, which opens the full display,
 * closed by the banner. Sample lines come from a motion repeated in a loop, and a time calculation
 * says how many of them a key press leaves room for.
 */
#include "program_output.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cli/options.h"
#include "support/packets.h"

namespace e2e {

std::string startUpText() {
  return "Edit GLOVE.INI to change startup parameters if you experience trouble.\n"
         "FIXTIPS.DOC contains important troubleshooting information!\n"
         "Reading GLOVE.INI...\n";
}

std::string readyText() {
  // The three newlines end the waiting line and leave two blank lines before the prompt; one more
  // blank line follows it.
  return startUpText() + kWaiting + "\n\n\n" + kPrompt + "\n\n";
}

std::string bannerText() {
  return "Thank you for using the Power Glove reader, version " + std::string(cli::version()) +
         ".\n"
         "Please read the source and GLOVE.INI for more information.\n"
         "This program reads a Power Glove through a PC parallel port.\n"
         "It runs on a virtual PC of its own, or on a real port through ppdev.\n"
         "When the glove does not answer, FIXTIPS.DOC says what to try.\n"
         "\n"
         "The glove link, the timer hook and the settings store are all in the source,\n"
         "and the project's own documentation lives at this address:\n"
         "\n"
         "The Power Glove reader project\n"
         "README.md\n"
         "in the top directory\n"
         "of the source tree\n"
         "\n"
         "Build it, plug in a glove, and watch your hand move in numbers.\n";
}

std::string gaveUpText() {
  return "\nThe program was terminated (by a keystroke) before finding a glove attached.\n";
}

std::string displayText(const std::vector<std::string>& lines) {
  std::string text = readyText();
  for (const std::string& line : lines) text += line + "\n";
  return text + bannerText();
}

std::vector<std::string> loopLines(const devices::Motion& motion, std::size_t count) {
  std::vector<std::string> lines;
  // The index wraps, so 5 lines of a 3-packet motion show packets 0, 1, 2, 0, 1. The motion must
  // not be empty unless count is 0.
  for (std::size_t k = 0; k < count; ++k)
    lines.push_back(testpc::sampleLineOf(motion[k % motion.size()]));
  return lines;
}

std::string motionText(const devices::Motion& motion) {
  std::string text = "# x y z rotation fingers keys\n";
  for (const devices::Packet& p : motion) {
    for (const int v : p.data()) text += std::to_string(v) + " ";
    text += "\n";
  }
  return text;
}

// Counts the samples due by a time: the first after 200 ticks (about 140.8 ms), then one every 100
// (about 70.4 ms). At 1 s, after is about 12.2, so 13 samples.
std::size_t samplesBy(double seconds) {
  constexpr double kTickMs = 840 * 1000.0 / 1193182;
  constexpr double kFirstMs = 200 * kTickMs;
  constexpr double kEveryMs = 100 * kTickMs;
  constexpr double kMarginMs = 10;
  const double ms = seconds * 1000;
  if (ms < kFirstMs - kMarginMs) return 0;
  const double after = (ms - kFirstMs) / kEveryMs;
  const double nearest = std::round(after);
  // A key too near a sample could fall on either side of it. The check fails the calling test but
  // still returns a count.
  EXPECT_GT(std::abs(after - nearest) * kEveryMs, kMarginMs)
      << "a key at " << seconds << " s stands within " << kMarginMs << " ms of sample " << nearest
      << ": move it";
  return static_cast<std::size_t>(std::floor(after)) + 1;
}

}  // namespace e2e
