// setValue, the setter the tools use: an existing value is replaced, a missing
// key or section is added as a lookup with a default adds it, the same value
// changes nothing.
#include <gtest/gtest.h>

#include "ini/store_support.h"

namespace {

using initest::dumped;
using initest::readText;

TEST(SetValue, ReplacesAddsOrLeavesAlone) {
  struct Row {
    const char* what;
    const char* text;
    const char* section;
    const char* key;
    const char* value;
    bool changes;
    const char* written;
  };
  const Row rows[] = {
      {"a value replaced, its comment kept", "[Timings]\n; n\nD2BITS.N=1\n", "Timings", "D2BITS.N",
       "37", true, "[Timings]\n; n\nD2BITS.N=37\n\n"},
      {"the same value", "[Timings]\nD2BITS.N=37\n", "Timings", "D2BITS.N", "37", false,
       "[Timings]\nD2BITS.N=37\n\n"},
      {"an empty value", "[Timings]\nD2BITS.N=1\n", "Timings", "D2BITS.N", "", true,
       "[Timings]\nD2BITS.N=\n\n"},
      {"a key added at its sorted place", "[Timings]\nD2BITS=15\nD2SLOW=1\n", "Timings", "D2BITS.N",
       "2", true, "[Timings]\nD2BITS=15\nD2BITS.N=2\nD2SLOW=1\n\n"},
      {"a section added", "[Smoothing]\nXmaxAccel=8\n", "Timings", "D2BITS.N", "2", true,
       "[Smoothing]\nXmaxAccel=8\n\n[Timings]\nD2BITS.N=2\n\n"},
      {"names are case-sensitive", "[Timings]\nd2bits.n=1\n", "Timings", "D2BITS.N", "2", true,
       "[Timings]\nD2BITS.N=2\nd2bits.n=1\n\n"},
      {"of two equal keys, the one a lookup finds", "[Timings]\nD2BITS.N=1\nD2BITS.N=2\n",
       "Timings", "D2BITS.N", "9", true, nullptr},
  };
  for (const Row& row : rows) {
    auto file = readText(row.text);
    const char* found = file->find(row.section, row.key, nullptr);
    const std::string before = found != nullptr ? found : "";  // setValue frees the old text
    EXPECT_EQ(setValue(*file, row.section, row.key, row.value), row.changes) << row.what;
    EXPECT_EQ(file->modified, row.changes ? 1 : 0) << row.what;
    ASSERT_NE(file->find(row.section, row.key, nullptr), nullptr) << row.what;
    EXPECT_STREQ(file->find(row.section, row.key, nullptr), row.value) << row.what;
    if (row.written != nullptr) {
      EXPECT_EQ(dumped(*file), row.written) << row.what;
    } else {
      // The other one of the pair keeps its value.
      const std::string text = dumped(*file);
      EXPECT_NE(text.find("D2BITS.N=9\n"), std::string::npos) << row.what << ": " << text;
      EXPECT_NE(text.find(before == "1" ? "D2BITS.N=2\n" : "D2BITS.N=1\n"), std::string::npos)
          << row.what << ": " << text;
    }
  }
}

// A file that already says it was modified stays so, whatever the setter does.
TEST(SetValue, NeverClearsTheModifiedFlag) {
  auto file = readText("[Timings]\nD2BITS.N=1\n");
  file->find("Timings", "D2BITS", "15");
  ASSERT_EQ(file->modified, 1);
  EXPECT_FALSE(setValue(*file, "Timings", "D2BITS.N", "1"));
  EXPECT_EQ(file->modified, 1);
}

}  // namespace
