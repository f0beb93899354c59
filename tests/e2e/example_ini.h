// examples/glove.ini as the tests of whole runs start from it, with some of its
// settings changed: the file a user copies, so a test runs on what they run.
#pragma once

#include <map>
#include <string>

namespace e2e {

// The text of examples/glove.ini, each "KEY=value" line whose key is in changes
// given the new value (a key the file lacks is an error of the test: it throws).
std::string exampleIni(const std::map<std::string, std::string>& changes = {});

}  // namespace e2e
