#include "reader/key_matcher.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// Returns the key of node's edge on byte c among the matcher's edges.
std::uint64_t keyOfChild(std::uint32_t node, unsigned char c) { return std::uint64_t{node} * 256 + c + 1; }

// Returns the node that node goes to on byte c in m's trie, or noNode.
std::uint32_t childOf(const KeyMatcher& m, std::uint32_t node, unsigned char c) {
  const std::uint64_t* next = findKey(m.child, keyOfChild(node, c));
  return next ? static_cast<std::uint32_t>(*next) : noNode;
}

// Adds a node to m's trie, with no key, fail link or key after it yet;
// returns its index.
std::uint32_t addTrieNode(KeyMatcher& m) {
  m.fail.push_back(0);
  m.keyAt.push_back(-1);
  m.nextOut.push_back(-1);
  return static_cast<std::uint32_t>(m.fail.size() - 1);
}

// Ends key k, length bytes long, at node of m's trie; returns nothing.
void endKey(KeyMatcher& m, std::uint32_t node, std::size_t k, std::size_t length) {
  if (m.keyAt[node] < 0) m.keyAt[node] = static_cast<std::int32_t>(k);
  m.keyLength.push_back(static_cast<std::uint32_t>(length));
}

// Builds the trie of keys, which has at most most nodes, into steps, m's
// table of steps wide or narrow, each row a node, 0 for an edge it lacks
// (the root is nobody's child); then works out the fail links breadth
// first and fills every row's missing edges from its fail link's row,
// settled before it.  Returns nothing.
template <class Entry>
void buildStepsAtOnce(const std::vector<std::string_view>& keys, std::size_t most, KeyMatcher& m,
                      std::vector<Entry>& steps) {
  const std::size_t w = m.columns;
  // Room for the most nodes there may be, in every list a node adds to:
  // only what is filled is touched, where each copy as a list grew would
  // touch fresh pages.
  steps.reserve(most * w);
  steps.assign(w, 0);
  m.fail.reserve(most);
  m.keyAt.reserve(most);
  m.nextOut.reserve(most);
  m.keyLength.reserve(keys.size());
  // Each node's children as a list through their siblings, with the column
  // each stands in under its parent.
  std::vector<std::uint32_t> firstChild(1, 0), sibling(1, 0);
  std::vector<std::uint16_t> columnIn(1, 0);
  firstChild.reserve(most);
  sibling.reserve(most);
  columnIn.reserve(most);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::uint32_t node = 0;
    for (unsigned char c : keys[k]) {
      const std::uint16_t column = m.columnOf[c];
      std::uint32_t next = steps[std::size_t{node} * w + column];
      if (next == 0) {
        next = addTrieNode(m);
        steps[std::size_t{node} * w + column] = static_cast<Entry>(next);
        steps.resize(steps.size() + w, 0);
        firstChild.push_back(0);
        sibling.push_back(firstChild[node]);
        columnIn.push_back(column);
        firstChild[node] = next;
      }
      node = next;
    }
    endKey(m, node, k, keys[k].size());
  }
  // Breadth first, so that every node's fail link, which is shallower, has
  // its row whole before the node's own is copied from it and given back
  // the node's own edges.
  m.order.reserve(m.fail.size());
  m.order.push_back(0);
  for (std::size_t i = 0; i < m.order.size(); ++i) {
    const std::uint32_t node = m.order[i];
    const std::uint32_t f = m.fail[node];
    Entry* row = &steps[std::size_t{node} * w];
    const Entry* failRow = &steps[std::size_t{f} * w];
    if (node != 0) {
      m.nextOut[node] = m.keyAt[f] >= 0 ? static_cast<std::int32_t>(f) : m.nextOut[f];
      std::memcpy(row, failRow, w * sizeof *row);
    }
    for (std::uint32_t child = firstChild[node]; child != 0; child = sibling[child]) {
      m.fail[child] = node == 0 ? 0 : failRow[columnIn[child]];
      row[columnIn[child]] = static_cast<Entry>(child);
      m.order.push_back(child);
    }
  }
}

// Builds the trie of keys into m's table of edges and works out the fail
// links breadth first, for a matcher whose table of steps would be too
// large: a walk then follows the links.  Returns nothing.
void buildLinks(const std::vector<std::string_view>& keys, KeyMatcher& m) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::uint32_t node = 0;
    for (unsigned char c : keys[k]) {
      std::uint32_t next = childOf(m, node, c);
      if (next == noNode) {
        next = addTrieNode(m);
        findOrAddKey(m.child, keyOfChild(node, c), next);
      }
      node = next;
    }
    endKey(m, node, k, keys[k].size());
  }
  // Each node's children, listed together by node: one list for all.
  const std::size_t nodes = m.fail.size();
  std::vector<std::uint32_t> childrenFrom(nodes + 1, 0);
  for (const KeyTable::Slot& slot : m.child.slots)
    if (slot.key != 0) ++childrenFrom[(slot.key - 1) / 256 + 1];
  for (std::size_t v = 0; v < nodes; ++v) childrenFrom[v + 1] += childrenFrom[v];
  std::vector<std::pair<unsigned char, std::uint32_t>> children(childrenFrom[nodes]);
  {
    std::vector<std::uint32_t> filled(childrenFrom.begin(), childrenFrom.end() - 1);
    for (const KeyTable::Slot& slot : m.child.slots) {
      if (slot.key == 0) continue;
      const std::uint64_t key = slot.key - 1;
      children[filled[key / 256]++] = {static_cast<unsigned char>(key % 256), static_cast<std::uint32_t>(slot.value)};
    }
  }
  // Fail links breadth first: a node's parent and every shorter node are
  // settled before it.
  m.order.reserve(nodes);
  m.order.push_back(0);
  for (std::size_t i = 0; i < m.order.size(); ++i) {
    const std::uint32_t node = m.order[i];
    const std::uint32_t f = m.fail[node];
    if (node != 0) m.nextOut[node] = m.keyAt[f] >= 0 ? static_cast<std::int32_t>(f) : m.nextOut[f];
    for (std::uint32_t e = childrenFrom[node]; e < childrenFrom[node + 1]; ++e) {
      const auto [c, next] = children[e];
      std::uint32_t to = noNode;
      if (node != 0) {
        std::uint32_t g = f;
        while ((to = childOf(m, g, c)) == noNode && g != 0) g = m.fail[g];
      }
      m.fail[next] = to == noNode ? 0 : to;
      m.order.push_back(next);
    }
  }
}

}  // namespace

std::uint32_t followLinks(const KeyMatcher& m, std::uint32_t node, unsigned char c) {
  std::uint32_t next;
  while ((next = childOf(m, node, c)) == noNode && node != 0) node = m.fail[node];
  return next == noNode ? 0 : next;
}

void buildKeyMatcher(const std::vector<std::string_view>& keys, KeyMatcher& m, std::size_t stepsAtMost,
                     std::size_t narrowAtMost) {
  m = KeyMatcher{};
  addTrieNode(m);
  // Column 0 holds the bytes no key has, which lead back to the root.
  std::size_t bytes = 0;
  for (std::string_view key : keys) {
    bytes += key.size();
    for (unsigned char c : key)
      if (m.columnOf[c] == 0) m.columnOf[c] = static_cast<std::uint16_t>(++m.columns);
  }
  ++m.columns;
  // The trie has at most a node for each byte of the keys, and the root.
  if (bytes + 1 <= stepsAtMost / m.columns) {
    if (bytes + 1 <= narrowAtMost) {
      buildStepsAtOnce(keys, bytes + 1, m, m.narrowSteps);
    } else {
      buildStepsAtOnce(keys, bytes + 1, m, m.steps);
    }
  } else {
    buildLinks(keys, m);
  }
}

void findKeysInside(const KeyMatcher& m, const std::vector<std::string_view>& words, std::vector<bool>& inside) {
  // A walk stands, after each byte, at the longest suffix of the word so
  // far that is a node, and every key ending there is on that node's fail
  // chain: so the nodes stood at, and then every node on their chains,
  // deepest first, are what occurs.
  // A byte a node, not a bit: a bit's store would wait on the one before.
  std::vector<std::uint8_t> met(m.fail.size(), 0);
  walkSteps(m, [&](auto step) {
    for (std::string_view word : words) {
      std::uint32_t node = 0;
      for (unsigned char c : word) {
        node = step(node, c);
        met[node] = 1;
      }
    }
  });
  for (std::size_t i = m.order.size(); i-- > 1;)
    if (met[m.order[i]]) met[m.fail[m.order[i]]] = 1;
  inside.assign(m.keyLength.size(), false);
  for (std::size_t node = 1; node < m.fail.size(); ++node)
    if (met[node] && m.keyAt[node] >= 0) inside[static_cast<std::size_t>(m.keyAt[node])] = true;
}
