// glove-man-page BOARD TEMPLATE OUTPUT: the build's maker of a board's man
// page (boards/man_page.h), BOARD being glove-sim or glove. Not installed.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "boards/man_page.h"
#include "boards/ppdev_setup.h"
#include "boards/sim_setup.h"

// Turns one template into one board's page: checks the arguments, reads the template, lets manPage
// fill in the entries, then writes the result. Status 2 means a wrong call, 1 a template or output
// that failed, 0 a written page.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: glove-man-page glove-sim|glove TEMPLATE OUTPUT" << std::endl;
    return 2;
  }
  const std::string_view board = argv[1];
  if (board != "glove-sim" && board != "glove") {
    std::cerr << "glove-man-page: no board '" << board << "': give glove-sim or glove" << std::endl;
    return 2;
  }
  std::ifstream in(argv[2]);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "glove-man-page: cannot read the template " << argv[2] << std::endl;
    return 1;
  }
  const auto page = boards::manPage(
      text.str(), board == "glove" ? boards::ppdevVariables() : boards::simVariables());
  if (!page) {
    std::cerr << "glove-man-page: " << argv[2] << " needs exactly one line "
              << boards::kEnvironmentMarker << " where the ENVIRONMENT entries go" << std::endl;
    return 1;
  }
  // Opened only once the page is made, so a bad template leaves an existing output as it was.
  std::ofstream out(argv[3], std::ios::trunc);
  out << *page;
  // Closing flushes the buffer, so the test below also catches a late write error.
  out.close();
  if (!out) {
    std::cerr << "glove-man-page: cannot write " << argv[3] << std::endl;
    return 1;
  }
  return 0;
}
