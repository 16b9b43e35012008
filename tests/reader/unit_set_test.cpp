// The units collected from a dictionary the two ways the first pass has:
// with the automaton of the words, and for a small dictionary with its
// pairs held and their results sought inside the words at once.  Both must
// give the same units, first places, glosses in order and inner flags, on
// dictionaries of every generator's shape and texts made of their tokens
// (the tokens glued, cut and changed, so that some are inside a word and
// some are not).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_generator.h"
#include "e2e.h"
#include "reader/unit_set.h"

namespace {

// The units of set, one line each: bytes, first place, inner, glosses.
std::string describeUnits(const UnitSet& set) {
  std::string out;
  for (const Unit& unit : set.units) {
    out += escapeBytes(unit.bytes, 60) + " @" + std::to_string(unit.firstAt) + (unit.inner ? " inner" : "") + ":";
    for (const Gloss& g : unit.glosses) out += " " + escapeBytes(g.term, 40) + "/" + escapeBytes(g.category, 40);
    out += "\n";
  }
  return out;
}

// Collects the units of the dictionary at path for words, with the
// automaton or without; returns them described, or "failed".
std::string collectWith(const std::string& path, const std::vector<std::string_view>& words, bool automaton) {
  const std::uint64_t saved = heldDictionaryBytes;
  heldDictionaryBytes = automaton ? 0 : ~std::uint64_t{0};
  UnitSet set;
  const int rc = collectUnits(path.c_str(), words, set);
  heldDictionaryBytes = saved;
  return rc == 0 ? describeUnits(set) : "failed";
}

// Words for a dictionary of these tokens: some glued, some cut, some
// changed, and some made up.
std::vector<std::string> makeWords(SeededRandom& random, const std::vector<std::string>& tokens) {
  std::vector<std::string> words;
  auto some = [&]() -> std::string {
    if (tokens.empty()) return makeWord(random);
    const std::string& t = tokens[pickBelow(random, tokens.size())];
    return t.size() > 64 ? t.substr(0, 64) : t;
  };
  for (int i = 0; i < 40; ++i) {
    std::string word;
    for (std::uint64_t k = 1 + pickBelow(random, 3); k > 0; --k) word += some();
    if (chance(random, 20) && word.size() > 1) word = word.substr(pickBelow(random, word.size() / 2));
    if (chance(random, 20)) word[pickBelow(random, word.size())] = 'q';
    if (chance(random, 10)) word = makeWord(random);
    // Words are blank-free, as the text's reader splits them.
    std::string clean;
    for (char c : word)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') clean += c;
    if (!clean.empty()) words.push_back(clean);
  }
  return words;
}

TEST(UnitSetWays, HeldPairsGiveWhatTheAutomatonGives) {
  Sandbox box = makeSandbox();
  ASSERT_FALSE(box.dir.empty());
  const std::string path = pathIn(box, "units.dat");
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SeededRandom random{mixSeed(seed, 0x5e7u)};
    ShapedDictionary dictionary;
    switch (seed % 4) {
      case 0: dictionary = generateSmallDictionary(random, 5, 8); break;
      case 1: dictionary = generateLongTokenDictionary(random); break;
      case 2: dictionary = generateBlockEdgeDictionary(random, 1); break;
      default: dictionary = generateNearMissDictionary(random); break;
    }
    ASSERT_EQ(writeFileIn(box, "units.dat", dictionary.bytes), 0);
    std::vector<std::string> words = makeWords(random, dictionary.tokens);
    std::vector<std::string_view> views(words.begin(), words.end());
    const std::string withAutomaton = collectWith(path, views, true);
    ASSERT_NE(withAutomaton, "failed") << "seed " << seed;
    EXPECT_EQ(collectWith(path, views, false), withAutomaton) << "seed " << seed;
  }
  removeSandbox(box);
}

}  // namespace
