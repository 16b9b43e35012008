// The parses of a word: the sequences of units whose concatenation is the
// word, where a unit whose glosses are all prefixes stands only first.
// They are counted exactly (the count may be far beyond any machine
// integer) by dynamic programming over the word's positions, and the first
// of them listed, fewest units first, then in the order of the units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reader/key_matcher.h"
#include "reader/unit_set.h"

// A count of any size: base 2^32 digits, least significant first, none for 0.
struct BigCount {
  std::vector<std::uint32_t> digits;
};

// Adds b to a.
void addCount(BigCount& a, const BigCount& b);
// Subtracts b (at most a) from a.
void subtractSmall(BigCount& a, std::uint64_t b);
// Writes a in decimal; returns the digits.
std::string formatCount(const BigCount& a);
// Tells whether a is 0; returns the answer.
inline bool isZeroCount(const BigCount& a) { return a.digits.empty(); }

// A node of a matcher that spells a unit, as a walk meets it: the unit,
// its length, and the next such node on the fail chain, in one record so
// that a step over the units met is one load each.
struct UnitLink {
  std::int32_t next = -1;    // the nearest node past this one on its fail chain that spells a unit, or -1
  std::uint32_t unit = 0;    // the unit this node spells
  std::uint32_t length = 0;  // its length
  bool inner = false;        // it may stand past a word's start
};

// The units of a set in an automaton that finds every one of them inside
// a word, each unit the key of its index; and the units spelled backwards
// in another, whose walk from a word's last byte to its first meets the
// units by where they start, last first.  The first parse of a word comes
// from the walk backwards alone, so the automaton forwards is built when
// a word first needs it.
struct UnitMatcher : KeyMatcher {
  const UnitSet* set = nullptr;        // the units, which must outlive the matcher
  bool forwardBuilt = false;           // the automaton forwards and its links are built
  std::size_t stepsAtMost = 0;         // the table of steps each automaton may have, as buildKeyMatcher takes it
  std::size_t narrowAtMost = 0;        // and when it is narrow
  std::vector<std::int32_t> firstOut;  // each node: the nearest on its fail chain, itself first, that spells a unit, or -1
  std::vector<UnitLink> links;         // each node that spells a unit: what a walk meets there
  KeyMatcher backward;                 // the units spelled backwards, each the key of its index
  std::vector<std::int32_t> backwardFirstOut;  // as firstOut, for backward
  std::vector<UnitLink> backwardLinks;         // as links, for backward
  std::size_t longestUnit = 0;         // the longest unit's length
};

// What parseWord found for a word.
struct WordParses {
  std::vector<std::vector<std::uint32_t>> listed;  // the parses listed, as indexes of units
  BigCount count;                                  // every parse, listed or not
  std::size_t longest = 0;                         // the longest prefix that parses (the word's length when it does)
};

// Builds the matcher of set's units spelled backwards into matcher, which
// keeps set for the one forwards; each automaton's table of steps is as
// buildKeyMatcher makes it with stepsAtMost and narrowAtMost.
void buildUnitMatcher(const UnitSet& set, UnitMatcher& matcher, std::size_t stepsAtMost = stepTableAtMost,
                      std::size_t narrowAtMost = narrowNodesAtMost);
// Finds the parses of word by the units of matcher, listing at most limit
// of them, fewest units first, then by the units' indexes in order; builds
// the matcher forwards first when the word needs it.
void parseWord(UnitMatcher& matcher, std::string_view word, std::size_t limit, WordParses& parses);
