// The packed table of the text's words held against a map: every string
// gets the index of the first time it was given, through many doublings of
// the slots, also strings that agree in their length and their first and
// last eight bytes, which the hash sees alone, and the bytes come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reader/string_table.h"

namespace {

TEST(PackedStrings, GivesEachStringTheIndexItFirstGot) {
  std::mt19937 random{5};
  std::vector<std::string> given;
  // Long strings alike but for a byte in the middle: one hash for all.
  for (int i = 0; i < 300; ++i) given.push_back("abcdefgh" + std::to_string(1000 + i) + "stuvwxyz");
  for (int i = 0; i < 20000; ++i) {
    std::string s(1 + random() % 20, ' ');
    for (char& c : s) c = static_cast<char>('a' + random() % 3);
    given.push_back(s);
  }
  for (int i = 0; i < 300; ++i) given.push_back(given[random() % given.size()]);
  std::shuffle(given.begin(), given.end(), random);

  PackedStrings packed;
  std::map<std::string, std::uint32_t> oracle;
  auto findOrAdd = [&](const std::string& s) {
    StringSlot want;
    describeString(s, want);
    return findOrAddPackedString(packed, s, packedTag(want));
  };
  for (const std::string& s : given) {
    const auto [at, added] = oracle.emplace(s, static_cast<std::uint32_t>(oracle.size()));
    ASSERT_EQ(findOrAdd(s), at->second) << s << (added ? " (new)" : " (again)");
  }
  ASSERT_EQ(packed.ends.size(), oracle.size());
  EXPECT_GE(packed.slots.size(), 2 * oracle.size());
  for (const auto& [s, index] : oracle) {
    EXPECT_EQ(packedString(packed, index), s);
    EXPECT_EQ(findOrAdd(s), index) << s;
  }
  EXPECT_EQ(packed.ends.size(), oracle.size());
}

}  // namespace
