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
// dictionary notes those tokens and the terms that stand before them, and
// keeps a filter of the items compared so far: a term that no item before
// it equals is where a fresh lookup of it stops, and the filter tells so
// of most terms at once.  The second pass, the batch lookup of the terms
// the filter leaves in doubt, settles the rest, and is not made when none
// is left.  When only the glosses a unit shows are wanted, the terms after
// those sure to give them are not kept at all.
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
  std::vector<unsigned char> edgeBytes;  // once built: each edge's byte, and eight zeros past the last
  std::vector<std::uint32_t> edgeTargets;  // and its target
  std::uint32_t rootEdge[256] = {};      // the root's targets by byte, 0 for none
  std::vector<std::uint32_t> rootPair;   // once built: the targets of two bytes from the root, by the pair, 0 for none
  std::size_t longest = 0;               // the longest word's length
  std::vector<std::uint64_t> shortFilter;  // the hashes of the words' short substrings, two bits each; empty when too many
  std::uint64_t shortMask = 0;           // its number of words less one
};

// The longest substrings the quick filter of a text's substrings holds.
inline constexpr std::size_t shortSubstringBytes = 16;
// Returns the two bits of the quick filter's word (the hash's top bits
// choose it) that stand for a substring's hash.
inline std::uint64_t shortFilterBits(std::uint64_t hash) {
  return std::uint64_t{1} << (hash >> 20 & 63) | std::uint64_t{1} << (hash >> 26 & 63);
}
// The most distinct short substrings it is built for: past them, mostly
// in words far longer than a text's, it would fill up.
inline constexpr std::size_t shortFilterSubstrings = std::size_t{1} << 22;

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
// feed) into subs, and the quick filter of their short substrings.
void buildTextSubstrings(const std::vector<std::string_view>& words, TextSubstrings& subs);
// Tells, from the quick filter of subs, whether a token of length bytes
// whose string hash (hashStringSlot) is hash may occur inside some word:
// false only when it does not; always true for a token longer than the
// filter's substrings.  Returns that.
inline bool mayBeInsideWords(const TextSubstrings& subs, std::size_t length, std::uint64_t hash) {
  if (length > shortSubstringBytes || subs.shortFilter.empty()) return true;
  const std::uint64_t bits = shortFilterBits(hash);
  return (subs.shortFilter[hash >> 44 & subs.shortMask] & bits) == bits;
}
// Tells whether token occurs inside some word of subs; returns a key that
// stands for it among the substrings (its state and length), or 0 when it
// does not occur (and for the empty token).
std::uint64_t findTextSubstring(const TextSubstrings& subs, std::string_view token);

// The bits of the first pass's filter of the items compared so far, at
// most (a power of two, at least 64; 128 KiB of them): one for about four
// bytes of a file up to it, and comparedFilterLeast for a smaller file.
// Tests make it small, so that most answers are false alarms for the
// second pass to settle.
extern std::uint64_t comparedFilterBits;
// The bits of that filter at least, when comparedFilterBits allows them:
// a page of them.
inline constexpr std::uint64_t comparedFilterLeast = std::uint64_t{1} << 15;

// Which glosses of each unit collectUnits keeps.
enum GlossesKept {
  allGlosses,    // every one, in file order
  shownGlosses,  // those a unit shows: its first, and its first that is no prefix when that is a prefix
};

// Reads the dictionary at path twice at most and puts into set every unit
// that occurs inside one of words, with the glosses kept of it, ordered
// by the first place it stands in the file.  Returns 0, or -1 when the
// file cannot be opened or read (errno tells why).
int collectUnits(const char* path, const std::vector<std::string_view>& words, UnitSet& set,
                 GlossesKept kept = allGlosses);
