#include "reader/key_matcher.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

namespace {

// Returns the key of node's edge on byte c among the matcher's edges.
std::uint64_t keyOfChild(std::uint32_t node, unsigned char c) { return std::uint64_t{node} * 256 + c + 1; }

// Returns the node that node goes to on byte c in m's trie, or noNode.
std::uint32_t childOf(const KeyMatcher& m, std::uint32_t node, unsigned char c) {
  const std::uint64_t* next = findKey(m.child, keyOfChild(node, c));
  return next ? static_cast<std::uint32_t>(*next) : noNode;
}

}  // namespace

std::uint32_t followLinks(const KeyMatcher& m, std::uint32_t node, unsigned char c) {
  std::uint32_t next;
  while ((next = childOf(m, node, c)) == noNode && node != 0) node = m.fail[node];
  return next == noNode ? 0 : next;
}

void buildKeyMatcher(const std::vector<std::string_view>& keys, KeyMatcher& m, std::size_t stepsAtMost) {
  m = KeyMatcher{};
  m.fail.push_back(0);
  m.keyAt.push_back(-1);
  m.nextOut.push_back(-1);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::uint32_t node = 0;
    for (unsigned char c : keys[k]) {
      std::uint32_t next = childOf(m, node, c);
      if (next == noNode) {
        next = static_cast<std::uint32_t>(m.fail.size());
        findOrAddKey(m.child, keyOfChild(node, c), next);
        m.fail.push_back(0);
        m.keyAt.push_back(-1);
        m.nextOut.push_back(-1);
      }
      node = next;
    }
    if (m.keyAt[node] < 0) m.keyAt[node] = static_cast<std::int32_t>(k);
    m.keyLength.push_back(static_cast<std::uint32_t>(keys[k].size()));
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
  auto childrenOf = [&](std::uint32_t node) {
    return std::span(children.data() + childrenFrom[node], children.data() + childrenFrom[node + 1]);
  };
  // Fail links breadth first: a node's parent and every shorter node are
  // settled before it.
  m.order.reserve(nodes);
  m.order.push_back(0);
  for (auto [c, node] : childrenOf(0)) {
    m.fail[node] = 0;
    m.order.push_back(node);
  }
  for (std::size_t i = 1; i < m.order.size(); ++i) {
    const std::uint32_t node = m.order[i];
    const std::uint32_t f = m.fail[node];
    m.nextOut[node] = m.keyAt[f] >= 0 ? static_cast<std::int32_t>(f) : m.nextOut[f];
    for (auto [c, next] : childrenOf(node)) {
      std::uint32_t g = m.fail[node];
      std::uint32_t to;
      while ((to = childOf(m, g, c)) == noNode && g != 0) g = m.fail[g];
      m.fail[next] = to == noNode || to == next ? 0 : to;
      m.order.push_back(next);
    }
  }
  m.nextOut[0] = -1;
  // Every step worked out once, breadth first, each node's from its fail
  // link's, which comes before it: column 0 holds the bytes no key has,
  // which lead back to the root.
  for (std::string_view key : keys)
    for (unsigned char c : key)
      if (m.columnOf[c] == 0) m.columnOf[c] = static_cast<std::uint16_t>(++m.columns);
  ++m.columns;
  if (nodes > stepsAtMost / m.columns) return;
  m.steps.assign(nodes * m.columns, 0);
  for (std::uint32_t node : m.order) {
    std::uint32_t* row = &m.steps[std::size_t{node} * m.columns];
    // A node goes where its fail link goes, but along its own edges.
    if (node != 0) std::memcpy(row, &m.steps[std::size_t{m.fail[node]} * m.columns], m.columns * sizeof *row);
    for (const auto& [c, next] : childrenOf(node)) row[m.columnOf[c]] = next;
  }
}

void findKeysInside(const KeyMatcher& m, const std::vector<std::string_view>& words, std::vector<bool>& inside) {
  // A walk stands, after each byte, at the longest suffix of the word so
  // far that is a node, and every key ending there is on that node's fail
  // chain: so the nodes stood at, and then every node on their chains,
  // deepest first, are what occurs.
  // A byte a node, not a bit: a bit's store would wait on the one before.
  std::vector<std::uint8_t> met(m.fail.size(), 0);
  for (std::string_view word : words) {
    std::uint32_t node = 0;
    for (unsigned char c : word) {
      node = stepMatcher(m, node, c);
      met[node] = 1;
    }
  }
  for (std::size_t i = m.order.size(); i-- > 1;)
    if (met[m.order[i]]) met[m.fail[m.order[i]]] = 1;
  inside.assign(m.keyLength.size(), false);
  for (std::size_t node = 1; node < m.fail.size(); ++node)
    if (met[node] && m.keyAt[node] >= 0) inside[static_cast<std::size_t>(m.keyAt[node])] = true;
}
