// An automaton that finds a set of keys inside words (Aho-Corasick): the
// units inside a word for its parses, and the tokens of a small dictionary
// that occur inside some word of a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "store/open_table.h"

// The keys in a trie with the links that let one walk over a word meet
// every key inside it.
struct KeyMatcher {
  KeyTable child;                       // node * 256 + byte + 1 -> the node that edge goes to
  std::vector<std::uint32_t> fail;      // each node's longest proper suffix that is a node
  std::vector<std::int32_t> keyAt;      // the key each node spells, or -1
  std::vector<std::int32_t> nextOut;    // the nearest node on the fail chain that spells a key, or -1
  std::vector<std::uint32_t> keyLength; // each key's length
  std::vector<std::uint32_t> order;     // the nodes breadth first, the root first
  std::uint16_t columnOf[256] = {};     // each byte's column in steps: 0 for a byte no key holds
  std::size_t columns = 0;              // the width of steps' rows
  std::vector<std::uint32_t> steps;     // node * columns + column -> where a walk goes next;
                                        // empty when too large or narrow
  std::vector<std::uint16_t> narrowSteps;  // as steps, for a trie that cannot have more than narrowNodesAtMost nodes
};

// The most nodes a trie may have for its table of steps to be narrow, two
// bytes an entry: half the pages to fill, for the tries of a hand-made
// dictionary's results and of a text's units.
inline constexpr std::size_t narrowNodesAtMost = std::size_t{1} << 16;

// The most entries a matcher's table of steps may have (64 MiB of them);
// past it a step follows the links instead.
inline constexpr std::size_t stepTableAtMost = std::size_t{1} << 24;

// The node that stands for none.
inline constexpr std::uint32_t noNode = ~std::uint32_t{0};

// Builds the matcher of keys (a key given twice stands where it stood
// first; the later one is never met) into m, with the table of every step
// worked out when it would have at most stepsAtMost entries however many
// nodes the trie turns out to have (one for each byte of the keys, at
// most), narrow when that many are at most narrowAtMost.
void buildKeyMatcher(const std::vector<std::string_view>& keys, KeyMatcher& m,
                     std::size_t stepsAtMost = stepTableAtMost, std::size_t narrowAtMost = narrowNodesAtMost);
// Returns the node a walk of m stands at after byte c from node, by the
// links: the longest suffix of what it has read that is a node.
std::uint32_t followLinks(const KeyMatcher& m, std::uint32_t node, unsigned char c);
// Calls walk(step) once, step(node, c) giving where a walk of m goes
// after byte c from node: from the narrow table, the wide one or the
// links, whichever m has, chosen here rather than at every byte.
template <class Walk>
inline void walkSteps(const KeyMatcher& m, Walk&& walk) {
  const std::size_t w = m.columns;
  if (!m.narrowSteps.empty()) {
    const std::uint16_t* steps = m.narrowSteps.data();
    walk([&m, steps, w](std::uint32_t node, unsigned char c) -> std::uint32_t {
      return steps[node * w + m.columnOf[c]];
    });
  } else if (!m.steps.empty()) {
    const std::uint32_t* steps = m.steps.data();
    walk([&m, steps, w](std::uint32_t node, unsigned char c) { return steps[node * w + m.columnOf[c]]; });
  } else {
    walk([&m](std::uint32_t node, unsigned char c) { return followLinks(m, node, c); });
  }
}
// Tells for each key of m whether it occurs inside some word; puts the
// answers into inside, by key.  Takes time in the words' bytes and the
// trie's nodes, however many times the keys occur.
void findKeysInside(const KeyMatcher& m, const std::vector<std::string_view>& words, std::vector<bool>& inside);
