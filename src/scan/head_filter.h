// The token-head filter: a bit filter asked about the first eight bytes of
// every token of a group of chunks at once, without a branch per token, so
// that a pass looking for a set of words (the lookup tool's batch) passes
// over the tokens that cannot be one of them.  Which tokens pass is worked
// out by the kernel in use, four tokens at a time where it has AVX2.
//
// A filter is a power of two of 64-bit words, at least headFilterBits bits.
// A word of the set sets two bits of one filter word, chosen by its head
// hash: the hash's top bits choose the word, the next two groups of six bits
// the two bits in it.  A token passes when both of its bits are set: one
// load, and far fewer false alarms than one bit gives.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Bits in the smallest filter: a size that stays near the first-level cache
// beside the block being read.  A set of more words than it serves well
// gets a larger one (findHeadFilterShift).
inline constexpr std::size_t headFilterBits = std::size_t{1} << 18;

// The shift of the smallest filter (HeadFilter), of headFilterBits bits.
inline constexpr unsigned headFilterShift = 64 - std::countr_zero(headFilterBits / 64);

// A filter as the passes ask it.
struct HeadFilter {
  const std::uint64_t* words = nullptr;  // its words, 1 << (64 - shift) of them
  unsigned shift = headFilterShift;      // a head hash's word is hash >> shift
};

// Tells the shift of a filter for a set of count words: the smallest
// filter, or one of about eight bits a word, so that a large set still
// leaves most bits clear; at most 2^26 bits.  Returns the shift.
inline unsigned findHeadFilterShift(std::size_t count) {
  unsigned shift = headFilterShift;
  while (shift > 64 - 20 && (std::size_t{1} << (64 - shift + 6)) < 8 * count) --shift;
  return shift;
}

// Chunks whose whitespace masks and passing tokens are worked out at one call.
inline constexpr std::size_t chunkGroup = 32;
static_assert(chunkGroup <= 64, "a group's chunks are bits of one word");
// Token starts a group can hold: a start follows whitespace, so at most
// every other byte is one.
inline constexpr std::size_t groupStarts = 32 * chunkGroup;

// The first n bytes of eight loaded from memory, for n from 0 to 8.
struct ByteMasks {
  std::uint64_t keep[9];
};
constexpr ByteMasks makeByteMasks() {
  ByteMasks masks{};
  for (int n = 0; n <= 8; ++n) {
    std::uint64_t low = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    masks.keep[n] = std::endian::native == std::endian::little ? low : n == 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (8 * n));
  }
  return masks;
}
inline constexpr ByteMasks byteMasks = makeByteMasks();

// Returns the head hash of a token's first eight bytes, head (all of them
// in a shorter one, the rest cleared): without the length, so that it can
// be had for every token of a chunk from the whitespace after its start.
// A token equal to a word has the word's hash; tokens that only share its
// first eight bytes are told apart by a closer look.
inline std::uint64_t hashTokenHead(std::uint64_t head) { return head * 0x9E3779B97F4A7C15ull; }

// Returns the head hash of the n bytes at p, eight of which are readable.
inline std::uint64_t hashHeadAt(const unsigned char* p, std::size_t n) {
  std::uint64_t head;
  std::memcpy(&head, p, 8);
  return hashTokenHead(head & byteMasks.keep[n < 8 ? n : 8]);
}

// Returns the head hash of any string.
inline std::uint64_t hashHeadOf(std::string_view word) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, word.data(), word.size() < 8 ? word.size() : 8);
  std::uint64_t head;
  std::memcpy(&head, bytes, 8);
  return hashTokenHead(head);
}

// Finds the two bits of a head hash in a filter of the given shift, as
// indices of the filter's bits.
inline void findHeadFilterBits(std::uint64_t hash, unsigned shift, std::uint32_t& first, std::uint32_t& second) {
  const auto word = static_cast<std::uint32_t>(hash >> shift);
  first = word << 6 | static_cast<std::uint32_t>(hash >> (shift - 6) & 63);
  second = word << 6 | static_cast<std::uint32_t>(hash >> (shift - 12) & 63);
}

// Tells whether both filter bits of a head hash are set; returns 1 or 0.
inline std::uint64_t isInHeadFilter(const HeadFilter& filter, std::uint64_t hash) {
  const std::uint64_t word = filter.words[hash >> filter.shift];
  return word >> (hash >> (filter.shift - 6) & 63) & word >> (hash >> (filter.shift - 12) & 63) & 1;
}

// A group of chunks of a region, as the filter sees them.
struct ChunkGroup {
  std::size_t chunks = 0;                  // chunks in the group, at most chunkGroup
  std::uint64_t previousSpace = 0;         // whether the byte before the group is whitespace
  std::uint64_t space[chunkGroup + 1];     // whitespace masks of the chunks and the one after
  std::uint64_t starts[chunkGroup];        // token starts of each chunk
  std::uint64_t passed[chunkGroup];        // starts of the tokens that pass the filter
  std::uint64_t passing = 0;               // the chunks where a token passes, one bit each
  // For the wide filter: the eight bytes at each token start in order (the
  // slots up to four past the last are written as well), and the number
  // of starts before each chunk.
  alignas(32) std::uint64_t heads[groupStarts + 4];
  std::uint16_t before[chunkGroup + 1];
};

// Fills in the token starts of every chunk of g, whose bytes begin at p and
// whose whitespace masks (the chunk after the group's included) and
// previousSpace are given, and those of the tokens that pass filter, adding
// the chunks where one passes to g.passing.  whole says that the group's
// bytes and the 64 after it all lie in the region, so that a token's first
// bytes may be cut at the first whitespace among them.
void passTokenHeads(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g, bool whole);
