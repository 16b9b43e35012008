// A set of byte strings with a small mark on each, for the checker's record
// of the item tokens it has met: an open-addressing table whose slots point
// at records in a chunked arena, so that a token costs little more than its
// own bytes and the set never copies a record once written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// What is kept about a token: the line where it was first met and a kind,
// below tokenKindLimit, that the caller gives it.
struct TokenMark {
  std::uint64_t line = 0;
  unsigned kind = 0;  // below tokenKindLimit
};
inline constexpr unsigned tokenKindLimit = 4;

// The set: empty as constructed, grown by noteToken.
struct TokenSet {
  struct Slot {
    std::uint64_t hash = 0;                 // the record's token, hashed
    const unsigned char* record = nullptr;  // null: the slot is free
  };
  std::vector<Slot> slots;  // a power of two in size, at most 3/4 used
  std::size_t used = 0;     // slots that hold a record
  std::vector<std::unique_ptr<unsigned char[]>> chunks;  // the arena
  unsigned char* chunkNext = nullptr;  // free room in the last shared chunk
  std::size_t chunkLeft = 0;           // bytes of that room
};

// Adds tok with mark unless the set holds it already; returns true with
// the mark of its first addition in earlier when it was there, else false.
bool noteToken(TokenSet& set, std::string_view tok, TokenMark mark, TokenMark& earlier);
// Looks tok up; returns true with its mark in found, or false.
bool findToken(const TokenSet& set, std::string_view tok, TokenMark& found);
