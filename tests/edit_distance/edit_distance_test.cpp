// The edit distance behind the checker's near-miss warnings: exact counts
// up to the limit, and limit + 1 for everything beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// The whole table, cell by cell, with no band, no trimming and no early
// end; returns the count.
std::size_t countEditsPlainly(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> cell(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) cell[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) cell[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      cell[i][j] = std::min({cell[i - 1][j] + 1, cell[i][j - 1] + 1, cell[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
  return cell[a.size()][b.size()];
}

// Seeded random pairs over three letters, often sharing a start or an end
// (which the count trims), against the whole table, for limits from 0 to
// past both lengths.
TEST(CountEdits, AgreesWithTheWholeTable) {
  std::mt19937_64 random(20261224);
  auto word = [&](std::size_t most) {
    std::string w(random() % (most + 1), 'a');
    for (char& c : w) c = static_cast<char>('a' + random() % 3);
    return w;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string common = word(4), end = word(3);
    const std::string a = (round & 1 ? common : "") + word(9) + (round & 2 ? end : "");
    const std::string b = (round & 1 ? common : "") + word(9) + (round & 2 ? end : "");
    const std::size_t limit = random() % 12;
    const std::size_t expected = std::min(countEditsPlainly(a, b), limit + 1);
    ASSERT_EQ(countEdits(a, b, limit), expected) << a << " / " << b << " limit " << limit;
  }
}

}  // namespace
