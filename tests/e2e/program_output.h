// What the program prints, as a test expects it whole: its fixed texts, the
// sample lines of a motion's packets, and when it samples on the virtual PC.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "devices/motion.h"

namespace e2e {

inline constexpr const char* kWaiting = "Waiting for glove....(press any key to exit)";
inline constexpr const char* kPrompt = "            Press any keyboard key to begin.";

// The three lines before the search for the glove.
std::string startUpText();
// Start-up, Waiting, two empty lines, the prompt, one empty line: a run that
// found the glove, up to its first sample line.
std::string readyText();
// The fifteen lines after the display, naming the version of the build.
std::string bannerText();
// The two lines of a search ended by a key.
std::string gaveUpText();
// A run that found the glove, showed these sample lines and ended with a key.
std::string displayText(const std::vector<std::string>& lines);

// The sample lines (smoothing off) of the first count packets of a motion played
// in a loop from its first packet.
std::vector<std::string> loopLines(const devices::Motion& motion, std::size_t count);
// A motion file of these packets, one a line.
std::string motionText(const devices::Motion& motion);

// How many samples the program has taken by a virtual time, at the rhythm of
// examples/glove.ini (MillisecsPerSample=100): its tick is count 840 of the
// 1193182 Hz timer, 704 us; once the search has found the glove it leaves the
// glove alone 100 ticks after its mode command and then samples every 100
// ticks. So sample k comes 140.8 + 70.4 k ms after the search ends, and the
// search ends a few milliseconds in at most (its port accesses, 1 us each, on a
// port or two). A test's key must then stand 10 ms or more from every sample,
// which this checks, so that no cost of the emulator's can move a sample across
// it. A key read at the prompt lets the samples before it go by: the display
// starts with the newest of them, or with the first after it.
std::size_t samplesBy(double seconds);

}  // namespace e2e
