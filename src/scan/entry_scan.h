// The scan of one lookup as the kernels run it: what the chunk tests look
// for in the entry, and where the scan stands.  Shared by the kernels, which
// run the scan over regions of whole tokens, and the translator's lookup,
// which walks the file's regions and settles the scan's outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "scan/dictionary_format.h"
#include "scan/region_walk.h"
#include "scan/token_reader.h"

// The longest entry whose end is tested in the chunk masks: the whitespace
// after it lies at most this many bytes past its start, as far as a chunk's
// mask and the next one's can be shifted to meet it.
inline constexpr std::size_t endTestedLength = 63;
// How many bytes past a token's start the further tested bytes may lie: a
// chunk is tested up to the region's end, and the buffer's slack lets the
// test read that far ahead of it.
inline constexpr std::size_t moreBytesReach = 150;
// How many of a long entry's first bytes are compared at once, wherever a
// start passes the tested bytes: with the byte after them, they stay within
// the slack read past a chunk that starts before the region's end.
inline constexpr std::size_t wideCompareLength = 191;
// How many chunks a scan among thick candidates of the entry takes before
// it tries the quick test again, counted from the last chunk where the
// quick test would not have passed (a chunk without a token start says
// nothing either way).
inline constexpr int denseChunkRun = 3;
// How many chunks without a header marker, counted so many at a time, a
// scan among thick headers takes before it goes back to the quick test.
// Leaving at the first one costs more where headers are a few chunks
// apart, as in a dictionary of short categories: the way out and back in
// is dearer than stepping the plain chunks between them.
inline constexpr int headerQuietRun = 8;
// Further bytes of a short entry tested where its first, middle and last
// bytes pass.
inline constexpr std::size_t moreBytesCount = 8;

// What the chunk scan looks for.
struct Needles {
  unsigned char first = 0;          // the entry's first byte
  unsigned char last = 0;           // the entry's byte at lastAt
  unsigned char middle = 0;         // the entry's byte at middleAt
  unsigned lastAt = 0;              // its last byte, or for a long entry byte 62
  unsigned middleAt = 0;            // half of lastAt
  // Further bytes tested where the first three pass, so that near misses
  // of the entry are seldom visited one by one.
  unsigned moreCount = 0;                  // how many
  unsigned char more[moreBytesCount] = {};  // the bytes
  unsigned moreAt[moreBytesCount] = {};     // their offsets, below moreBytesReach
  unsigned endAt = 1;               // the entry's length when at most endTestedLength: whitespace is tested there
  // For an entry longer than endTestedLength, how many of its first bytes
  // are compared at once at every start that passes the tested bytes,
  // before the token is visited; 0 for a shorter entry.
  unsigned wideLength = 0;
  std::uint64_t entryBits = 0;      // all ones when the entry can match a token at all, else 0
  std::uint64_t noEndBits = ~std::uint64_t{0};  // all ones when the entry's end is not tested
};

// The state of one lookup's scan.
struct Lookup {
  TokenReader* reader = nullptr;  // the open dictionary, whose buffer the kernels scan
  std::string_view entry;       // the term looked for
  bool canMatch = false;        // entry could equal a token at all
  Needles needles;              // what the chunk masks look for
  ReadingPlace place = atIterationStart;  // what the next token is to the scan
  std::int64_t index = 0;        // the iteration counter
  std::int64_t headers = 0;      // header markers read as such: each iteration with one reads 3 tokens
  std::size_t categoryAt = 0;    // buffer index of a category name not yet copied
  bool categoryPending = false;  // categoryAt holds one
  bool longMatches = false;      // the token being streamed agrees with the entry so far
  // What the scan read into token and category.  They are given to the
  // program-wide strings only when the lookup succeeds, so that a lookup
  // that fails part way changes nothing.  A category too long for the
  // buffer is only placed, and read again at the end if it is still the
  // one in force.
  std::string token;
  bool tokenRead = false;
  std::string category;
  bool categoryRead = false;
  TokenPlace categoryPlace;
  bool categoryInFile = false;   // categoryPlace, not category, holds the category read last
};

// Prepares what the chunk masks of look look for in look.entry.
void prepareNeedles(Lookup& look);
// Scans the region [from, to) of whole tokens of look.reader's buffer with
// the kernel in use; returns true when the scan stopped at a match in it,
// with the reader's position just after the match.
bool scanEntryRegion(Lookup& look, std::size_t from, std::size_t to);

// What a lookup does with the regions and the long tokens of the file, as
// walkRegions hands them on: the translator's lookup, and the lookup tool's
// for a batch of one word.
struct EntryScanVisitor {
  Lookup& look;

  // Scans a region; returns true when the scan stopped at a match in it.
  bool onRegion(std::size_t from, std::size_t to) { return scanEntryRegion(look, from, to); }
  // Compares the n bytes at p, at offset at of a long token, with the entry.
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) {
    if (look.place == atCategory) return;
    if (at == 0) look.longMatches = look.canMatch;
    look.longMatches = look.longMatches && at + n <= look.entry.size() &&
                       std::memcmp(p, look.entry.data() + at, n) == 0;
  }
  // Steps the scan over a long token; returns true when the scan stops there.
  bool onLongToken(const TokenPlace& place) {
    // A token this long is never the header marker.
    if (stepReadingPlace(look.place, false) == categoryRole) {
      look.categoryPlace = place;
      look.categoryInFile = true;
      look.categoryRead = true;
      return false;
    }
    if (look.longMatches && place.length == look.entry.size()) {
      look.token.assign(look.entry);
      look.tokenRead = true;
      return true;
    }
    ++look.index;
    return false;
  }
};

// Reads the token after the one a scan stopped on, where the reader stands
// then, into result: from the buffer, or read again from its place when it
// was too long for it; returns readToken, readAtEnd when the file holds no
// token after it (result unchanged), readFailed or readInterrupted.
inline int readTokenAfterMatch(TokenReader& reader, std::string& result) {
  TokenPlace place;
  std::string_view whole;
  int got = reader.nextPieces(place, whole, [](const unsigned char*, std::size_t, std::uint64_t) {});
  if (got != readToken) return got;
  if (!whole.empty()) {
    result.assign(whole);
  } else if (reader.readAt(place.offset, place.length, result) != 0) {
    return readFailed;
  }
  return readToken;
}
