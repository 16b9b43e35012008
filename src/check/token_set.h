// A set of byte strings with a small mark on each, for the checker's record
// of the item tokens it has met: an open-addressing table whose slots point
// at records in a chunked arena, so that a token costs little more than its
// own bytes and the set never copies a record once written.  A token too
// long to be held is kept by its place in the file and two hashes of its
// bytes instead, and compared with an equal-looking one by the caller, who
// reads both again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// A long token as the set knows it, hashed piece by piece as it is read.
struct LongTokenKey {
  std::uint64_t offset = 0;                    // file offset of its first byte
  std::uint64_t length = 0;                    // its length in bytes
  std::uint64_t hash = 0xcbf29ce484222325u;    // a hash of its bytes, which chooses its slot
  std::uint64_t check = 0x9e3779b97f4a7c15u;   // a second hash of them, independent of the first
  std::uint64_t tail = 0;                      // bytes hashed in the next word, the first lowest
  unsigned tailBytes = 0;                      // how many: fewer than 8
};

// Tells whether the long token met earlier at file offset earlierOffset
// holds the same bytes as the one looked up, whose length and hashes it
// shares; returns the answer.
using SameLongToken = std::function<bool(std::uint64_t earlierOffset)>;

// The set: empty as constructed, grown by noteToken and noteLongToken.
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
// Adds bytes, the next piece of a long token, to key's hashes (not to its
// length); however a token is cut into pieces, its hashes come out the same.
void hashTokenPiece(LongTokenKey& key, const unsigned char* bytes, std::size_t count);
// Ends key's hashes after its last piece; called once, before the key is
// noted or looked up.
void finishTokenHash(LongTokenKey& key);
// Adds the long token key with mark unless the set holds it already, asking
// same about each earlier long token of its length and hashes; returns true
// with the mark of its first addition in earlier when it was there, else
// false.  A long token never equals one added by noteToken.
bool noteLongToken(TokenSet& set, const LongTokenKey& key, TokenMark mark, const SameLongToken& same,
                   TokenMark& earlier);
// Looks the long token key up as noteLongToken does; returns true with its
// mark in found, or false.
bool findLongToken(const TokenSet& set, const LongTokenKey& key, const SameLongToken& same, TokenMark& found);
