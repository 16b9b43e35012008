// The dictionary's units that a text can be made of, with their English
// glosses: a unit is a token that a fresh lookup of some token of the
// dictionary yields as its result, in a category that places it (neither
// "#end" nor "disambiguation_of_entries"), and each such (term, category)
// is a gloss of it.
//
// Only the units that occur inside some word of the text are kept, with
// the terms that may yield them, so that memory grows with the text, its
// units and their glosses, not with the rest of the dictionary: a substring
// automaton of the text's words tells, token by token, whether a token
// could be one (a small dictionary's pairs are held instead, and all their
// results sought inside the words at once).  The first pass over the
// dictionary notes those tokens and the terms that stand before them; the
// second is the batch lookup of those terms, which settles what a fresh
// lookup of each gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

// The category whose results are hints, never placed.
inline constexpr std::string_view hintCategory = "disambiguation_of_entries";
// The category whose results gather what follows and stand first in a word.
inline constexpr std::string_view prefixCategory = "prefix";

// The substrings of a text's words: a suffix automaton of all the words
// at once, each read from its root, so that only substrings of a single
// word have states (no token spans two words).  While it is built, a
// state holds its first edges itself and chains the rest; then the edges
// are laid out state by state for the walks.
struct TextSubstrings {
  // Edges a state being built holds itself: most states have no more, and
  // then a step finds them where it finds the state.
  static constexpr unsigned inlineEdges = 3;
  // A state while the automaton is built, its fields together so that a
  // step along the suffix links touches one place.
  struct BuildState {
    std::uint32_t length;              // the state's longest string
    std::uint32_t link;                // its suffix link
    std::uint32_t to[inlineEdges];     // its first edges' targets
    unsigned char bytes[inlineEdges];  // and their bytes
    unsigned char count;               // how many of them it has
    std::uint32_t firstEdge;           // its further edges, chained, or noEdge
  };
  // An edge past a state's own while the automaton is built.
  struct BuildEdge {
    std::uint32_t to;         // its target state
    std::uint32_t next;       // the next edge of the same state, or noEdge
    unsigned char byte;       // its byte
  };
  std::vector<BuildState> states;        // while built: the states, the root first
  std::vector<BuildEdge> buildEdges;     // while built: the edges past the states' own (none from the root)
  std::vector<std::uint32_t> edgesFrom;  // once built: state s's edges are edgesFrom[s] .. edgesFrom[s + 1]
  std::vector<std::uint64_t> edges;      // once built: each edge as its byte, and its target above the low eight bits
  std::uint32_t rootEdge[256] = {};      // the root's targets by byte, 0 for none
  std::vector<std::uint32_t> rootPair;   // once built: the targets of two bytes from the root, by the pair, 0 for none
  std::size_t longest = 0;               // the longest word's length
};

// One English gloss of a unit, viewing bytes its UnitSet holds.
struct Gloss {
  std::string_view term;      // the token whose lookup yields the unit
  std::string_view category;  // the category the lookup stopped in
};

// One unit of the text's words.
struct Unit {
  std::string bytes;             // the unit
  std::uint64_t firstAt = 0;     // file offset of its first token in the dictionary
  std::vector<Gloss> glosses;    // in the order of their terms in the file
  bool inner = false;            // some gloss is not a prefix: it may stand past a word's start
};

// The units found for a text, ordered by their first appearance in the file.
// It is moved, never copied: a copy's glosses would view the bytes of the
// set it was copied from.
struct UnitSet {
  std::vector<Unit> units;
  std::vector<std::string> terms;       // the bytes of the glosses' terms (never grown once viewed)
  std::deque<std::string> categories;   // the bytes of their categories (only ever appended to)

  UnitSet() = default;
  UnitSet(const UnitSet&) = delete;
  UnitSet& operator=(const UnitSet&) = delete;
  UnitSet(UnitSet&&) = default;
  UnitSet& operator=(UnitSet&&) = default;
};

// Dictionaries of at most this many bytes are read without the substring
// automaton: the first pass holds their pairs and seeks all their results
// inside the words at once at its end.  Tests set it to 0 to take the
// automaton's way with every dictionary.
extern std::uint64_t heldDictionaryBytes;

// Builds the substring automaton of words (none of them holding a line
// feed) into subs.
void buildTextSubstrings(const std::vector<std::string_view>& words, TextSubstrings& subs);
// Tells whether token occurs inside some word of subs; returns a key that
// stands for it among the substrings (its state and length), or 0 when it
// does not occur (and for the empty token).
std::uint64_t findTextSubstring(const TextSubstrings& subs, std::string_view token);

// Reads the dictionary at path twice and puts into set every unit that
// occurs inside one of words, with its glosses, ordered by the first place
// it stands in the file.  Returns 0, or -1 when the file cannot be opened
// or read (errno tells why).
int collectUnits(const char* path, const std::vector<std::string_view>& words, UnitSet& set);
