// The edit distance behind the checker's near-miss warnings: exact counts
// up to the limit, and limit + 1 for everything beyond it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/edit_distance.h"

namespace {

struct EditCase {
  std::string a, b;
  std::size_t limit;
  std::size_t edits;
};

TEST(CountEdits, CountsUpToTheLimit) {
  const std::vector<EditCase> cases = {
      {"", "", 2, 0},
      {"prefix", "prefix", 2, 0},
      {"", "ab", 2, 2},
      {"", "abc", 2, 3},                   // the lengths alone are over the limit
      {"prefix", "prefixes", 2, 2},        // insertions at the end
      {"subgroup", "sbgroup", 2, 1},       // a deletion
      {"preface", "prefix", 2, 3},         // two replacements and a deletion
      {"preface", "prefix", 3, 3},
      {"prefix", "perfix", 2, 2},          // a swap costs two
      {"suffix", "prefix", 2, 3},          // three replacements: over the limit
      {"subgroup", "subgroup", 0, 0},
      {"subgroup", "subgrouq", 0, 1},      // limit 0: any difference is over it
      {"kitten", "sitting", 3, 3},
      {"kitten", "sitting", 10, 3},        // a high limit changes nothing below it
      {std::string("a\0b", 3), std::string("a\0c", 3), 2, 1},  // bytes, NUL included
      {"\xc3\xa9t\xc3\xa9", "ete", 6, 4},  // each byte of a UTF-8 letter counts
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + " limit " + std::to_string(c.limit));
    EXPECT_EQ(countEdits(c.a, c.b, c.limit), c.edits);
    EXPECT_EQ(countEdits(c.b, c.a, c.limit), c.edits);  // symmetric
  }
}

}  // namespace
