// Open addressing with linear probing, for the program's hash tables: the
// lookup tool's word table and deletion index, the checker's token set, the
// reader's candidates, results and word matcher; and the mixing of their
// keys.  A table is a power of two in size and never full, so a probe
// always ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// Makes table twice as large (least slots when it is empty) and places
// every slot of the old one that isUsed says holds something again, at the
// index placeOf gives it in the new one; returns nothing.
template <class Slot, class IsUsed, class PlaceOf>
inline void growOpenTable(std::vector<Slot>& table, std::size_t least, IsUsed&& isUsed, PlaceOf&& placeOf) {
  std::vector<Slot> old(std::max(least, 2 * table.size()));
  old.swap(table);
  for (const Slot& slot : old)
    if (isUsed(slot)) table[placeOf(slot)] = slot;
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

// Asks the processor to bring in the slot of table where a probe of hash
// begins, so that its cache miss overlaps other work; does nothing to an
// empty table.
template <class Slot>
inline void prefetchOpenSlot(const std::vector<Slot>& table, std::uint64_t hash) {
  if (!table.empty()) __builtin_prefetch(&table[hash & (table.size() - 1)]);
}

// A table from keys other than 0 to values, each key beside its value, for
// the tables that need nothing more.
struct KeyTable {
  struct Slot {
    std::uint64_t key = 0;  // 0 for a free slot
    std::uint64_t value = 0;
  };
  std::vector<Slot> slots;  // at most half of them used
  std::size_t used = 0;
};

// Finds the slot of key in table (not empty): the one that holds it, or the
// free one where it belongs; returns its index.
inline std::size_t findKeySlot(const KeyTable& table, std::uint64_t key) {
  return probeOpenTable(table.slots.size(), mixBits(key), [&](std::size_t i) {
    return table.slots[i].key == 0 || table.slots[i].key == key;
  });
}

// Finds key (never 0) in table, adding it with value when it is not there;
// returns the value it has.
inline std::uint64_t findOrAddKey(KeyTable& table, std::uint64_t key, std::uint64_t value) {
  if (2 * (table.used + 1) > table.slots.size())
    growOpenTable(table.slots, 64, [](const KeyTable::Slot& slot) { return slot.key != 0; },
                  [&](const KeyTable::Slot& slot) { return findKeySlot(table, slot.key); });
  KeyTable::Slot& slot = table.slots[findKeySlot(table, key)];
  if (slot.key == 0) {
    slot = KeyTable::Slot{key, value};
    ++table.used;
  }
  return slot.value;
}

// Finds key (never 0) in table; returns its value, or null when it is not
// there.
inline const std::uint64_t* findKey(const KeyTable& table, std::uint64_t key) {
  if (table.slots.empty()) return nullptr;
  const KeyTable::Slot& slot = table.slots[findKeySlot(table, key)];
  return slot.key == key ? &slot.value : nullptr;
}
