// A board's man page as installed: its template with the ENVIRONMENT entries
// made from the board's table of set-up variables, the same words --help
// prints. Made at build time (boards/man_page_main.cpp), so page and help
// cannot drift apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boards/setup_values.h"

namespace boards {

// The line of a template that the entries replace.
inline constexpr std::string_view kEnvironmentMarker = "@ENVIRONMENT@";

// One .TP entry a variable, in the table's order: its name, its meaning, its
// default and an example. Text is escaped so that roff prints it as it is;
// names of the table's variables are set in bold.
std::string environmentEntries(const std::vector<VariableText>& table);

// The page: the template with its marker line replaced by the entries. Nothing
// when the template has no marker line, or more than one.
std::optional<std::string> manPage(std::string_view pageTemplate,
                                   const std::vector<VariableText>& table);

}  // namespace boards
