// Strings found by open addressing, for the reader's table of the text's
// distinct words and of the first pass's candidate terms.  A slot holds a
// string's length and its first and last eight bytes (all of a string of
// at most sixteen), so that most probes compare within the slot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lookup/word_table.h"
#include "store/open_table.h"

// A slot of a string table.
struct StringSlot {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
  std::uint32_t length = 0;                  // the string's length (its low 32 bits)
  std::uint32_t index = ~std::uint32_t{0};   // its index among the table's strings, or all ones when free
};

// Fills slot with the head, tail and length of s.
inline void describeString(std::string_view s, StringSlot& slot) {
  slot.head = slot.tail = 0;
  std::memcpy(&slot.head, s.data(), std::min<std::size_t>(s.size(), 8));
  if (s.size() > 8) std::memcpy(&slot.tail, s.data() + s.size() - 8, 8);
  slot.length = static_cast<std::uint32_t>(s.size());
}

// Fills slot as describeString does for the n bytes at p, eight of which
// are readable (a token as a walk hands it on), without a call to copy them.
inline void describeWalkedToken(const char* p, std::size_t n, StringSlot& slot) {
  std::uint64_t head, tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + (n > 8 ? n - 8 : 0), 8);
  slot.head = head & byteMasks.keep[n < 8 ? n : 8];
  slot.tail = n > 8 ? tail : 0;
  slot.length = static_cast<std::uint32_t>(n);
}

// Returns the hash of a string from what its slot holds: its low bits
// choose the slot, its high bits a filter's word and bits.  The head and
// the tail with the length are multiplied into 128 bits and the halves
// folded, so that every bit of the hash depends on every byte: one
// multiplication, where the reader's first pass, which hashes every token
// of the file, would otherwise wait on a chain of three.
inline std::uint64_t hashStringSlot(const StringSlot& want) {
  __extension__ using Wide = unsigned __int128;
  const Wide product = Wide{want.head ^ 0x9E3779B97F4A7C15u} * (want.tail ^ want.length ^ 0xC2B2AE3D27D4EB4Fu);
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Finds the slot of s, which want describes (hashStringSlot gives hash),
// among the mask + 1 slots (a power of two) of the strings at slots: the
// one that holds it, or the free one where it belongs; returns its index.
inline std::size_t findStringSlot(const StringSlot* slots, std::size_t mask, const std::vector<std::string>& strings,
                                  std::string_view s, const StringSlot& want, std::uint64_t hash) {
  return probeOpenTable(mask + 1, hash, [&](std::size_t at) {
    const StringSlot& slot = slots[at];
    if (slot.index == ~std::uint32_t{0}) return true;
    return slot.head == want.head && slot.tail == want.tail && slot.length == want.length &&
           (s.size() <= 16 || strings[slot.index] == s);
  });
}
// Finds the slot as above among slots (not empty).
inline std::size_t findStringSlot(const std::vector<StringSlot>& slots, const std::vector<std::string>& strings,
                                  std::string_view s, const StringSlot& want, std::uint64_t hash) {
  return findStringSlot(slots.data(), slots.size() - 1, strings, s, want, hash);
}
// Finds the slot as above, the hash worked out from want.
inline std::size_t findStringSlot(const std::vector<StringSlot>& slots, const std::vector<std::string>& strings,
                                  std::string_view s, const StringSlot& want) {
  return findStringSlot(slots, strings, s, want, hashStringSlot(want));
}

// Doubles slots (1024 when empty) and places the strings of the used ones
// again; returns nothing.
inline void growStringSlots(std::vector<StringSlot>& slots, const std::vector<std::string>& strings) {
  growOpenTable(slots, 1024, [](const StringSlot& slot) { return slot.index != ~std::uint32_t{0}; },
                [&](const StringSlot& slot) { return findStringSlot(slots, strings, strings[slot.index], slot); });
}

// Finds the slot of s, which want describes, among slots of the strings:
// the one that holds it, or the free one where it goes, the table grown
// first (1024 slots when empty) when one more string would fill it past
// half, so that probes stay short.  Returns its index.  Takes a table of
// four thousand million strings for a failed allocation: it would not fit
// in memory anyway.
inline std::size_t findStringSlotToAdd(std::vector<StringSlot>& slots, const std::vector<std::string>& strings,
                                       std::string_view s, const StringSlot& want) {
  if (slots.empty()) growStringSlots(slots, strings);
  std::size_t at = findStringSlot(slots, strings, s, want);
  if (slots[at].index != ~std::uint32_t{0} || 2 * (strings.size() + 1) <= slots.size()) return at;
  if (strings.size() >= ~std::uint32_t{0} - 1) throw std::bad_alloc();
  growStringSlots(slots, strings);
  return findStringSlot(slots, strings, s, want);
}

// Finds s among strings through slots, adding it at the end when it is
// not there; returns its index.
inline std::uint32_t findOrAddString(std::vector<StringSlot>& slots, std::vector<std::string>& strings,
                                     std::string_view s) {
  StringSlot want;
  describeString(s, want);
  StringSlot& slot = slots[findStringSlotToAdd(slots, strings, s, want)];
  if (slot.index != ~std::uint32_t{0}) return slot.index;
  want.index = static_cast<std::uint32_t>(strings.size());
  slot = want;
  strings.emplace_back(s);
  return want.index;
}

// Strings kept one after another in one buffer and found by open
// addressing through slots of four bytes that hold only their index: for
// a table that takes most of its strings once, as the text's words, where
// a slot holding the string's first and last bytes would make the table
// six times larger, and an open table's every page is touched.
struct PackedStrings {
  std::string bytes;                 // the strings one after another
  std::vector<std::size_t> ends;     // where each string ends in bytes
  std::vector<std::uint32_t> tags;   // each string's tag: the low half of its hash, which also chooses its slot
  std::vector<std::uint32_t> slots;  // each string's index plus one by open addressing, 0 when free; a power of two in size, at most half used
};

// The most strings a PackedStrings holds: its slots stay within 2^32.
inline constexpr std::size_t packedStringsAtMost = std::size_t{1} << 31;

// Returns string i of packed.
inline std::string_view packedString(const PackedStrings& packed, std::size_t i) {
  const std::size_t from = i ? packed.ends[i - 1] : 0;
  return std::string_view(packed.bytes).substr(from, packed.ends[i] - from);
}

// Returns a view of each string of packed, in order, valid while packed
// is not added to.
inline std::vector<std::string_view> viewPackedStrings(const PackedStrings& packed) {
  std::vector<std::string_view> views;
  views.reserve(packed.ends.size());
  for (std::size_t i = 0; i < packed.ends.size(); ++i) views.push_back(packedString(packed, i));
  return views;
}

// Returns the tag of the string that want describes: the low half of its
// hashStringSlot.
inline std::uint32_t packedTag(const StringSlot& want) { return static_cast<std::uint32_t>(hashStringSlot(want)); }

// Finds the slot of s, whose packedTag is given, among packed's slots (not
// empty): the one that holds it, or the free one where it belongs;
// returns its index.
inline std::size_t findPackedSlot(const PackedStrings& packed, std::string_view s, std::uint32_t tag) {
  return probeOpenTable(packed.slots.size(), tag, [&](std::size_t at) {
    const std::uint32_t held = packed.slots[at];
    return held == 0 || (packed.tags[held - 1] == tag && packedString(packed, held - 1) == s);
  });
}

// Doubles packed's slots (1024 when there are none) and places its
// strings again, each by its tag alone; returns nothing.
inline void growPackedSlots(PackedStrings& packed) {
  growOpenTable(packed.slots, 1024, [](std::uint32_t held) { return held != 0; },
                [&](std::uint32_t held) {
                  return probeOpenTable(packed.slots.size(), packed.tags[held - 1],
                                        [&](std::size_t at) { return packed.slots[at] == 0; });
                });
}

// Finds s, whose packedTag is given, among packed, adding it at the end
// when it is not there, the slots grown first when one more string would
// fill them past half; returns its index.  Takes packedStringsAtMost
// strings for a failed allocation: their bytes and places would not fit
// in memory anyway.
inline std::uint32_t findOrAddPackedString(PackedStrings& packed, std::string_view s, std::uint32_t tag) {
  if (packed.slots.empty()) growPackedSlots(packed);
  std::size_t at = findPackedSlot(packed, s, tag);
  if (packed.slots[at] != 0) return packed.slots[at] - 1;
  if (2 * (packed.ends.size() + 1) > packed.slots.size()) {
    if (packed.ends.size() >= packedStringsAtMost) throw std::bad_alloc();
    growPackedSlots(packed);
    at = findPackedSlot(packed, s, tag);
  }
  const auto index = static_cast<std::uint32_t>(packed.ends.size());
  packed.slots[at] = index + 1;
  packed.tags.push_back(tag);
  packed.bytes += s;
  packed.ends.push_back(packed.bytes.size());
  return index;
}
