// The program's entry and its helpers: one line per sample, and the closing
// banner.
#pragma once

class gloveDriver;

// Prints the record of the glove object as six signed fields of width 8: fingers,
// rotation, X, Y, Z, keys. The second argument is not used.
void simpleOutput(gloveDriver& glove, void* unused);

// The closing banner: fifteen lines.
void shamelessFunc();

namespace program {

// The program's own main, as it was the process's: it takes no arguments and
// reaches the PC through pc:: only. Each executable's main (boards/) assembles
// the PC, hands it over, then runs this.
int main();

}  // namespace program
