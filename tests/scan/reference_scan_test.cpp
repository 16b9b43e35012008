// The reference lookup over tokens read once against the same lookup over
// the file: both run the one ">>" scan, and must leave the same state after
// every lookup of a session, whatever the bound kept before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary_generator.h"
#include "sandbox_test.h"
#include "scan/reference_scan.h"

namespace {

class ReferenceScan : public SandboxTest {};

// Tells how two reference states differ, or "" when they do not; returns it.
std::string describeDifference(const RefDictionary& file, const RefDictionary& tokens) {
  std::string text;
  if (file.token != tokens.token) text += " token";
  if (file.category != tokens.category) text += " category";
  if (file.tokenCount != tokens.tokenCount) text += " tokenCount";
  if (file.scanIndex != tokens.scanIndex) text += " scanIndex";
  return text;
}

TEST_F(ReferenceScan, TokensReadOnceGiveWhatTheFileGives) {
  const std::string path = pathIn(box, "units.dat");
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SeededRandom random{mixSeed(seed, 11)};
    const ShapedDictionary dictionary =
        seed % 50 == 0 ? generateLongTokenDictionary(random) : generateSmallDictionary(random, 6, 6);
    ASSERT_TRUE(putDictionary(dictionary.bytes));
    std::vector<std::string> tokens;
    ASSERT_EQ(referenceReadTokens(path.c_str(), tokens), 0);
    ASSERT_EQ(tokens, dictionary.tokens);
    RefDictionary byFile, byTokens;
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", lookup " + std::to_string(i));
      if (chance(random, 20)) {
        // A bound kept from another file: below, at or past this one's count.
        const auto bound = static_cast<std::int64_t>(pickBelow(random, 2 * tokens.size() + 4)) - 2;
        byFile.tokenCount = byTokens.tokenCount = bound;
      }
      const std::string entry = chooseEntry(random, dictionary.tokens, dictionary.preferred);
      const int fromFile = referenceLookUp(path.c_str(), entry, byFile);
      const int fromTokens = referenceLookUpTokens(tokens, entry, byTokens);
      ASSERT_EQ(fromFile, fromTokens);
      ASSERT_EQ(describeDifference(byFile, byTokens), "");
    }
  }
}

}  // namespace
