// The distinct words of a batch, found by an open-addressing table behind
// the token-head filter, which most tokens of a file fail at the cost of one
// load.  A word that needs no more looking for is taken out of the filter,
// so that the many later occurrences of common words fail it too; the
// header marker stays in it for good, so that a pass always looks at one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scan/head_filter.h"
#include "store/open_table.h"

// The count of a filter bit's words that sticks: a bit set by that many
// words is never cleared.  So few words share a bit that two bits a count
// lose almost nothing, and keep the counts a quarter of a byte a bit.
inline constexpr unsigned stuckSharing = 3;

// A slot of the word table, with what a lookup compares first: a false
// alarm of the filter then costs one cache line, and so does a word
// shorter than eight bytes.
struct WordSlot {
  std::uint64_t key;     // the word's key
  std::int32_t word;     // index in words, or -1 when free
  std::uint32_t length;  // the word's length (its low 32 bits)
};

struct WordTable {
  std::vector<std::string_view> words;   // the distinct words
  std::vector<std::uint32_t> wordOf;     // index in words of each word of the batch
  std::vector<WordSlot> slots;           // a power of two in size
  std::vector<std::uint64_t> filter;     // the head filter of the words still looked for
  unsigned filterShift = headFilterShift;  // its shift (HeadFilter)
  // Words still looked for that set each filter bit, up to stuckSharing,
  // two bits each: bit b's count is bits 2 (b % 32) and up of word b / 32.
  // So they take an eighth of the room a byte each would, which a small
  // batch, most of whose pages would be touched once only, feels most.
  std::vector<std::uint64_t> sharing;
  std::vector<std::uint8_t> forgotten;   // each distinct word: taken out of the filter
};

// Returns the key of a token's length and its first and last eight bytes
// (all of them for a token of at most sixteen), mixed with two
// multiplications: its middle bits choose the table's slot.
inline std::uint64_t mixKey(std::uint64_t head, std::uint64_t tail, std::size_t length) {
  return ((head * 0x9E3779B97F4A7C15ull) ^ tail ^ length) * 0xC2B2AE3D27D4EB4Full;
}

// Returns the key of a token that a walk hands on, whose storage has at
// least eight readable bytes from its start (the reader's slack, or the
// sixteen or more kept of a long token): the same key as for any string.
inline std::uint64_t keyOfToken(const unsigned char* p, std::size_t n) {
  // Without a branch on the length: token lengths around eight are common,
  // and a branch on them would be mispredicted often.
  std::uint64_t head, tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + (n >= 8 ? n - 8 : 0), 8);
  return mixKey(head & byteMasks.keep[n < 8 ? n : 8], n >= 8 ? tail : 0, n);
}

// Returns the hash of a word's key whose low bits choose its slot: the
// key's top bits, which every byte of the word sways.
inline std::uint64_t hashWordSlot(std::uint64_t key) { return std::rotl(key, 24); }

// Finds the slot of word, whose key is given, in the table: used or the
// free one where it belongs; returns its index.
inline std::size_t findSlot(const WordTable& table, std::string_view word, std::uint64_t key) {
  return probeOpenTable(table.slots.size(), hashWordSlot(key), [&](std::size_t at) {
    const WordSlot& slot = table.slots[at];
    // The keys first: a false alarm of the filter seldom has a word's key.
    // Below eight bytes the key and the length tell the word itself (for
    // each length the key is an invertible function of the bytes), so
    // only longer words are compared.
    return slot.word < 0 || (slot.key == key && slot.length == static_cast<std::uint32_t>(word.size()) &&
                             (word.size() < 8 || table.words[static_cast<std::size_t>(slot.word)] == word));
  });
}

// Fills the table with the distinct words of words, every one looked for,
// with the filter that findWord asks when filtered is set (without it only
// the distinct words and wordOf are of use).
void buildWordTable(WordTable& table, const std::vector<std::string>& words, bool filtered);
// Takes distinct word i, whose head hash is given, out of the filter:
// tokens equal to it need not be looked up any more.
void forgetWord(WordTable& table, std::size_t i, std::uint64_t headHash);

// Frees what finding words takes, keeping the distinct words and wordOf:
// a large batch's answers then take the place of its table.
void releaseWordSearch(WordTable& table);

// Looks a token that a walk hands on up among the words still looked for;
// returns its index, or -1.
inline std::int32_t findWord(const WordTable& table, std::string_view tok) {
  const auto* p = reinterpret_cast<const unsigned char*>(tok.data());
  if (!isInHeadFilter(HeadFilter{table.filter.data(), table.filterShift}, hashHeadAt(p, tok.size()))) return -1;
  return table.slots[findSlot(table, tok, keyOfToken(p, tok.size()))].word;
}
