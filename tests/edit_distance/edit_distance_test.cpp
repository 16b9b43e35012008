// The edit distance behind the checker's near-miss warnings: exact counts
// up to the limit, and limit + 1 for everything beyond it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit_distance/edit_distance.h"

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
      {"abcdef", "badcfe", 2, 3},          // three swaps: over the limit only at the end
      {"xabcdef", "abcdefy", 2, 2},        // the best alignment runs off the diagonal
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + " limit " + std::to_string(c.limit));
    EXPECT_EQ(countEdits(c.a, c.b, c.limit), c.edits);
    EXPECT_EQ(countEdits(c.b, c.a, c.limit), c.edits);  // symmetric
  }
}

// Tokens of a MiB that are near each other, as a dictionary's long terms
// and a long word can be: the answer comes at the cost of the length times
// the limit, where the whole table would take some 10^12 steps.
TEST(CountEdits, LongNearStringsEndInLinearTime) {
  std::string a(std::size_t{1} << 20, 'u');
  std::string b = a;
  b[1000] = 'v';
  b.insert(b.begin() + 500000, 'w');
  EXPECT_EQ(countEdits(a, b, 2), 2u);
  EXPECT_EQ(countEdits(b, a, 2), 2u);
  EXPECT_EQ(countEdits(a, a, 2), 0u);
  b.back() = 'z';
  EXPECT_EQ(countEdits(a, b, 2), 3u);
}

}  // namespace
