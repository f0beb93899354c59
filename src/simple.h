// The program entry's helpers: one line per sample, and the closing banner.
#pragma once

class gloveDriver;

// Prints the record of the glove object as six signed fields of width 8: fingers,
// rotation, X, Y, Z, keys. The second argument is not used.
void simpleOutput(gloveDriver& glove, void* unused);

// The closing banner: fifteen lines.
void shamelessFunc();
