// Tests of eight bytes at once in a 64-bit word, for the portable scan
// kernel and for the reader's search of an automaton state's edge bytes:
// a test leaves the high bit of every byte that passes it, exactly, with
// no carry from one byte into the next.
#pragma once

#include <cstdint>

// The high bit of every byte.
inline constexpr std::uint64_t highByteBits = 0x8080808080808080;

// Marks the zero bytes of the 64-bit word w with their high bit; returns
// the marks.
inline std::uint64_t markZeroBytes(std::uint64_t w) {
  // Adding 0x7f to the low seven bits sets the high bit of every byte that
  // has any bit set, without a carry into the next byte.
  return ~(((w & ~highByteBits) + ~highByteBits) | w | ~highByteBits);
}
