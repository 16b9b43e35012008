// The units collected from a dictionary the two ways the first pass has:
// with the automaton of the words, and for a small dictionary with its
// pairs held and their results sought inside the words at once.  Both must
// give the same units, first places, glosses in order and inner flags, on
// dictionaries of every generator's shape and texts made of their tokens
// (the tokens glued, cut and changed, so that some are inside a word and
// some are not); and so must a filter of the items compared so small that
// the second pass settles almost every term.  Keeping only the glosses a
// unit shows must keep exactly its first and its first that is no prefix.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_generator.h"
#include "e2e.h"
#include "reader/unit_set.h"
#include "shown_glosses.h"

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

// Keeps of each unit of set only the glosses it shows.
void keepShownGlosses(UnitSet& set) {
  for (Unit& unit : set.units) unit.glosses = findShownGlosses(unit);
}

// How collectUnits is asked.
struct Way {
  bool automaton;               // with the automaton of the words, else the pairs held
  GlossesKept kept;
  std::uint64_t filterBits;     // the most bits of the filter of compared items
};

// Collects the units of the dictionary at path for words in the given
// way; returns them described, or "failed".  Keeping every gloss, it
// describes too what keeping the shown ones would give, in shown.
std::string collectWith(const std::string& path, const std::vector<std::string_view>& words, Way way,
                        std::string* shown = nullptr) {
  const std::uint64_t savedHeld = heldDictionaryBytes;
  const std::uint64_t savedBits = comparedFilterBits;
  heldDictionaryBytes = way.automaton ? 0 : ~std::uint64_t{0};
  comparedFilterBits = way.filterBits;
  UnitSet set;
  const int rc = collectUnits(path.c_str(), words, set, way.kept);
  heldDictionaryBytes = savedHeld;
  comparedFilterBits = savedBits;
  if (rc != 0) return "failed";
  const std::string described = describeUnits(set);
  if (shown) {
    keepShownGlosses(set);
    *shown = describeUnits(set);
  }
  return described;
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
    const std::uint64_t wide = comparedFilterBits;
    std::string shown;
    const std::string withAutomaton = collectWith(path, views, {true, allGlosses, wide}, &shown);
    ASSERT_NE(withAutomaton, "failed") << "seed " << seed;
    EXPECT_EQ(collectWith(path, views, {false, allGlosses, wide}), withAutomaton) << "seed " << seed;
    EXPECT_EQ(collectWith(path, views, {true, allGlosses, 64}), withAutomaton) << "seed " << seed;
    EXPECT_EQ(collectWith(path, views, {false, allGlosses, 64}), withAutomaton) << "seed " << seed;
    for (std::uint64_t bits : {wide, std::uint64_t{64}}) {
      EXPECT_EQ(collectWith(path, views, {true, shownGlosses, bits}), shown) << "seed " << seed << ", " << bits;
      EXPECT_EQ(collectWith(path, views, {false, shownGlosses, bits}), shown) << "seed " << seed << ", " << bits;
    }
  }
  removeSandbox(box);
}

}  // namespace
