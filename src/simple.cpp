// The program: announce, read GLOVE.INI, find the glove, wait for a key, write
// the settings back, print one line per sample until a key, then restore the
// timer and say goodbye.
#include "src/simple.h"

#include <cstring>
#include <iomanip>
#include <iostream>

#include "cli/options.h"
#include "machine/pc.h"
#include "src/cf_glove.h"
#include "src/ini.h"
#include "src/smooth.h"

void simpleOutput(gloveDriver& glove, void*) {
  // A consistent copy: with the tick held off, a line never mixes two samples.
  pc::disable();
  // All six reads sit between disable and enable, and the printing stays outside, so the slow,
  // flushed stream output does not hold the tick off.
  const int keys = glove.getKeys();
  const int z = glove.getZ();
  const int y = glove.getY();
  const int x = glove.getX();
  const int rotation = glove.getRotation();
  const int fingers = glove.getFingers();
  pc::enable();
  // The width set by setw lasts for one item only, so it is given again before each value.
  std::cout << std::setw(8) << fingers << std::setw(8) << rotation << std::setw(8) << x
            << std::setw(8) << y << std::setw(8) << z << std::setw(8) << keys << std::endl;
}

void shamelessFunc() {
  std::cout << "Thank you for using the Power Glove reader, version " << cli::version() << '.'
            << std::endl;
  // Fourteen entries, which with the version line above make the banner's fifteen.
  const char* const lines[] = {
      "Please read the source and GLOVE.INI for more information.",
      "This program reads a Power Glove through a PC parallel port.",
      "It runs on a virtual PC of its own, or on a real port through ppdev.",
      "When the glove does not answer, FIXTIPS.DOC says what to try.",
      "",
      "The glove link, the timer hook and the settings store are all in the source,",
      "and the project's own documentation lives at this address:",
      "",
      "The Power Glove reader project",
      "README.md",
      "in the top directory",
      "of the source tree",
      "",
      "Build it, plug in a glove, and watch your hand move in numbers.",
  };
  for (const char* line : lines) std::cout << line << std::endl;
}

namespace program {

int main() {
  std::cout << "Edit GLOVE.INI to change startup parameters if you experience trouble."
            << std::endl;
  std::cout << "FIXTIPS.DOC contains important troubleshooting information!" << std::endl;
  std::cout << "Reading GLOVE.INI..." << std::endl;

  InitFile* ini = new InitFile("glove.ini");
  const char* smoothing = ini->find("Smoothing", "smoothingEnabled", "True");
  cfGlove* glove;
  // The match is exact: "true" or "1" selects the plain cfGlove, while a missing setting takes the
  // default "True" and gets the filters.
  if (std::strcmp(smoothing, "True") == 0) {
    glove = new smooth(*ini);
  } else {
    glove = new cfGlove(*ini);
  }
  glove->test();

  if (glove->driverReady()) {
    std::cout << std::endl
              << std::endl
              << "            Press any keyboard key to begin." << std::endl
              << std::endl;
    pc::getch();
    // Written only after the glove was constructed, since the constructors look up their settings
    // through ini and those lookups add the missing ones.
    ini->write();
    // From here on the store is gone, so nothing reached from run may use ini.
    delete ini;
    glove->run(simpleOutput, nullptr);
    // The destructor is virtual, so deleting through cfGlove* also runs ~smooth when the filters
    // were chosen.
    delete glove;
    shamelessFunc();
    return 0;
  }

  // With no driver ready the settings are still written back; the run and the banner are skipped,
  // and the status is 0 here too.
  ini->write();
  delete ini;
  delete glove;
  return 0;
}

}  // namespace program
