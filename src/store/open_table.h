// Open addressing with linear probing, for the program's hash tables: the
// lookup tool's word table and deletion index, the checker's token set and
// the reader's units; and the mixing of their keys.  A table is a power of
// two in size and never full, so a probe always ends.
#pragma once

#include <cstddef>
#include <cstdint>

// Probes a table of size slots (a power of two) from the slot that hash
// chooses, one slot on at a time, until isEnd(slot index) says that the
// slot is free or holds what is looked for; returns that slot's index.
template <class IsEnd>
inline std::size_t probeOpenTable(std::size_t size, std::uint64_t hash, IsEnd&& isEnd) {
  const std::size_t mask = size - 1;
  std::size_t at = hash & mask;
  while (!isEnd(at)) at = (at + 1) & mask;
  return at;
}

// Spreads every bit of key over all 64 bits, so that a table's low bits
// and a filter's high bits both take keys evenly; returns the result.
inline std::uint64_t mixBits(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdu;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53u;
  return key ^ (key >> 33);
}
