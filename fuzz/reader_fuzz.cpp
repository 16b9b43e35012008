// Differential fuzzing of the reader: the units and glosses it collects in
// two passes (both ways: its pairs held, and with the automaton of the
// words; and keeping only the glosses shown, the first of each unit and
// its first that is no prefix) must be those that the plain ">>" reference lookup gives for
// every token of the file, each looked up in a fresh run (the start-up
// count, then the lookup); and the parses of every word must be the
// reference's: on words of up to 14 bytes all of them are enumerated by
// brute force, and the count and the listing (fewest units first, then by
// the units in order) must match exactly; on longer ones every parse
// listed must concatenate to the word, with a prefix only first.
//
// The input is parts separated by the byte 0x01: the dictionary, then the
// text.  A text that begins with 'g' s0..s7 stands for a dictionary
// generated from that seed instead (the rest is the text).  Besides the
// text's words, concatenations of the dictionary's tokens picked by the
// text's bytes are read too, so that words that parse are common.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/unit_set.h"
#include "reader/word_parse.h"
#include "scan/dictionary.h"
#include "scan/dictionary_format.h"
#include "dictionary_generator.h"
#include "fuzz_support.h"
#include "scan/reference_scan.h"
#include "shown_glosses.h"

namespace {

constexpr char partSeparator = '\x01';
constexpr std::size_t bruteLimit = 14;  // words up to this long are enumerated in full
constexpr std::size_t listLimit = 64;

std::string dictPath;  // the dictionary file, in a private working directory

// Writes bytes as the dictionary file.
void putBytes(std::string_view bytes) {
  std::FILE* file = std::fopen(dictPath.c_str(), "wb");
  if (!file) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Stops the run with a message; returns never.
[[noreturn]] void reportMismatch(const char* what, std::string_view about) {
  std::fprintf(stderr, "MISMATCH: %s: %s\n", what, escapeBytes(about, 200).c_str());
  std::abort();
}

// Appends to all every parse of word from at on, given the units by index
// (inner: whether each may stand past the start) and the parse so far.
void enumerateParses(std::string_view word, std::size_t at, const std::vector<std::string>& units,
                     const std::vector<bool>& inner, std::vector<std::uint32_t>& parse,
                     std::vector<std::vector<std::uint32_t>>& all) {
  if (at == word.size()) {
    all.push_back(parse);
    return;
  }
  for (std::uint32_t u = 0; u < units.size(); ++u) {
    if (at > 0 && !inner[u]) continue;
    if (word.substr(at, units[u].size()) != units[u]) continue;
    parse.push_back(u);
    enumerateParses(word, at + units[u].size(), units, inner, parse, all);
    parse.pop_back();
  }
}

}  // namespace

// Makes the working directory; returns 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dictPath = makeFuzzDirectory() + "/units.dat";
  return 0;
}

// Runs one input; returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = splitParts(input, partSeparator);
  std::string dictionary(parts[0]);
  std::string_view text = parts.size() > 1 ? parts[1] : std::string_view();
  if (text.size() >= 9 && text[0] == 'g') {
    std::uint64_t seed = 0;
    std::memcpy(&seed, text.data() + 1, 8);
    SeededRandom random{seed};
    dictionary = generateSmallDictionary(random, 4, 6).bytes;
    text.remove_prefix(9);
  }
  putBytes(dictionary);
  std::vector<std::string> tokens;
  if (referenceReadTokens(dictPath.c_str(), tokens) != 0) return 0;

  std::set<std::string> wordSet;
  for (std::string_view w : splitTokens(text)) wordSet.emplace(w);
  if (!tokens.empty()) {
    for (std::size_t i = 0; i + 2 < text.size() && i < 60; i += 3) {
      std::string w;
      for (std::size_t k = 0; k < 3; ++k) w += tokens[static_cast<unsigned char>(text[i + k]) % tokens.size()];
      if (w.size() <= 4096) wordSet.insert(w);
    }
  }
  std::vector<std::string_view> words(wordSet.begin(), wordSet.end());

  // The reference: every token looked up in a fresh run.
  std::map<std::string, std::set<std::pair<std::string, std::string>>> expected;
  std::set<std::string> looked;
  for (const std::string& t : tokens) {
    if (!looked.insert(t).second) continue;
    RefDictionary fresh;
    if (referenceCountTokens(dictPath.c_str(), fresh) != 0) return 0;
    referenceLookUpTokens(tokens, t, fresh);
    if (fresh.token.empty() || fresh.category == notFoundCategory || fresh.category == hintCategory) continue;
    bool inside = false;
    for (std::string_view w : words) inside = inside || w.find(fresh.token) != std::string_view::npos;
    if (inside) expected[fresh.token].emplace(t, fresh.category);
  }

  UnitSet set;
  if (collectUnits(dictPath.c_str(), words, set) != 0) reportMismatch("collectUnits failed", dictionary);
  // The automaton's way, which the program takes with larger dictionaries,
  // must give the very same units; and both ways, keeping only the glosses
  // a unit shows, each unit's first and its first that is no prefix.
  for (int way = 0; way < 3; ++way) {
    const std::uint64_t saved = heldDictionaryBytes;
    if (way != 2) heldDictionaryBytes = 0;
    UnitSet other;
    if (collectUnits(dictPath.c_str(), words, other, way == 0 ? allGlosses : shownGlosses) != 0)
      reportMismatch("collectUnits failed", dictionary);
    heldDictionaryBytes = saved;
    if (other.units.size() != set.units.size()) reportMismatch("another way's number of units", dictionary);
    for (std::size_t i = 0; i < set.units.size(); ++i) {
      const Unit& a = set.units[i];
      const Unit& b = other.units[i];
      const std::vector<Gloss> want = way == 0 ? a.glosses : findShownGlosses(a);
      bool same = a.bytes == b.bytes && a.firstAt == b.firstAt && a.inner == b.inner && want.size() == b.glosses.size();
      for (std::size_t g = 0; same && g < want.size(); ++g)
        same = want[g].term == b.glosses[g].term && want[g].category == b.glosses[g].category;
      if (!same) reportMismatch("another way's unit", a.bytes);
    }
  }
  if (set.units.size() != expected.size()) reportMismatch("number of units", dictionary);
  std::vector<std::string> unitBytes;
  std::vector<bool> inner;
  std::size_t firstOfPrevious = 0;
  for (std::size_t i = 0; i < set.units.size(); ++i) {
    const Unit& unit = set.units[i];
    auto want = expected.find(unit.bytes);
    if (want == expected.end()) reportMismatch("a unit the reference does not have", unit.bytes);
    std::set<std::pair<std::string, std::string>> got;
    for (const Gloss& g : unit.glosses) got.emplace(g.term, g.category);
    if (got != want->second || got.size() != unit.glosses.size()) reportMismatch("the glosses of", unit.bytes);
    // Units come in the order of their first tokens in the file.
    std::size_t first = 0;
    while (tokens[first] != unit.bytes) ++first;
    if (i > 0 && firstOfPrevious >= first) reportMismatch("the order of units at", unit.bytes);
    firstOfPrevious = first;
    unitBytes.push_back(unit.bytes);
    bool other = false;
    for (const Gloss& g : unit.glosses) other = other || g.category != prefixCategory;
    inner.push_back(other);
  }

  UnitMatcher matcher;
  buildUnitMatcher(set, matcher);
  // The same matcher with its tables of steps wide, and with none (its
  // walks following the links), must parse every word the same.
  UnitMatcher wide, links;
  buildUnitMatcher(set, wide, stepTableAtMost, 0);
  buildUnitMatcher(set, links, 0, 0);
  for (std::string_view word : words) {
    WordParses parses;
    parseWord(matcher, word, listLimit, parses);
    for (const std::vector<std::uint32_t>& parse : parses.listed) {
      std::string joined;
      for (std::size_t i = 0; i < parse.size(); ++i) {
        if (i > 0 && !inner[parse[i]]) reportMismatch("a prefix past the start of", word);
        joined += unitBytes[parse[i]];
      }
      if (joined != word) reportMismatch("a parse that does not make up", word);
    }
    if (parses.listed.empty() != isZeroCount(parses.count)) reportMismatch("listing and count of", word);
    if (parses.listed.empty() == (parses.longest == word.size())) reportMismatch("the longest prefix of", word);
    // The first parse alone, as the default output asks, is found another
    // way: it must be the listing's first, with the same count.
    WordParses first;
    parseWord(matcher, word, 1, first);
    if (first.listed.size() != std::min<std::size_t>(1, parses.listed.size()) ||
        (!first.listed.empty() && first.listed[0] != parses.listed[0]) ||
        formatCount(first.count) != formatCount(parses.count) || first.longest != parses.longest)
      reportMismatch("the first parse alone of", word);
    for (UnitMatcher* other : {&wide, &links}) {
      WordParses again;
      parseWord(*other, word, listLimit, again);
      WordParses firstAgain;
      parseWord(*other, word, 1, firstAgain);
      if (again.listed != parses.listed || formatCount(again.count) != formatCount(parses.count) ||
          again.longest != parses.longest || firstAgain.listed != first.listed)
        reportMismatch("another table of steps' parses of", word);
    }
    if (word.size() > bruteLimit) continue;
    std::vector<std::vector<std::uint32_t>> all;
    std::vector<std::uint32_t> parse;
    enumerateParses(word, 0, unitBytes, inner, parse, all);
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    if (formatCount(parses.count) != std::to_string(all.size())) reportMismatch("the count of", word);
    all.resize(std::min(all.size(), listLimit));
    if (all != parses.listed) reportMismatch("the listing of", word);
    std::size_t longest = 0;
    for (std::size_t j = 0; j <= word.size(); ++j) {
      std::vector<std::vector<std::uint32_t>> some;
      enumerateParses(word.substr(0, j), 0, unitBytes, inner, parse, some);
      if (!some.empty()) longest = j;
    }
    if (parses.longest != longest) reportMismatch("the longest parsing prefix of", word);
  }
  return 0;
}
