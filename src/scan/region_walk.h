// The walk of an open dictionary file in regions of whole tokens, which the
// translator's count and lookup and the lookup tool's passes all read the
// file by, and what the walk's visitors share: the tokens of a region one by
// one, and the token that the reads past the end of the file leave.
//
// A region is a stretch of a TokenReader's buffer that holds only whole
// tokens: a block up to its last whitespace (the bytes after it may begin a
// token that the next block completes), or the rest of the file.  A token
// whose unread part is too long to be carried into the next block is not
// gathered but handed on piece by piece, a block at a time, so that memory
// stays flat whatever its length; only a visitor that must show such a
// token keeps its bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/scan_kernel.h"
#include "scan/token_reader.h"

// Where a walk of regions stands.
struct RegionScan {
  TokenPlace last;        // the last token of the file seen so far
  bool sawToken = false;  // last holds a token
};

// Result codes of walkRegions.
inline constexpr int walkStopped = 1;      // a visitor's handler asked to stop
inline constexpr int walkAtEnd = 0;        // the whole file was walked
inline constexpr int walkFailed = -1;      // a read failed
inline constexpr int walkInterrupted = -2;  // the reader's stop flag was set

// Remembers in scan the place of the last token of the region [from, to)
// of r's buffer.
inline void noteLastToken(const TokenReader& r, RegionScan& scan, std::size_t from, std::size_t to) {
  std::size_t last = findLastByteOf(r.buffer, from, to, false);
  if (last == SIZE_MAX) return;
  std::size_t space = findLastByteOf(r.buffer, from, last, true);
  std::size_t start = space == SIZE_MAX ? from : space + 1;
  scan.last = {r.offsetOf(start), last + 1 - start};
  scan.sawToken = true;
}

// Returns the whitespace mask of the 64 bytes at b[c], the bytes from b[to]
// on counted as whitespace.
inline std::uint64_t maskSpacesBefore(const unsigned char* b, std::size_t c, std::size_t to) {
  if (c >= to) return ~std::uint64_t{0};
  std::uint64_t mask;
  maskSpaceChunks(b + c, 1, &mask);
  return mask | ~maskBytesBefore(to - c);
}

// Returns the length of the token that starts at bit k of the chunk at b[c]
// of a region ending at to, given the whitespace masks of the chunk and of
// the next one.
__attribute__((always_inline)) inline std::size_t findTokenLength(const unsigned char* b, std::size_t c,
                                                                  std::size_t to, std::uint64_t space,
                                                                  std::uint64_t next, unsigned k) {
  // The whitespace from the token's start on, this chunk and the next: the
  // token ends at its first set bit, unless it is longer than that.
  const std::uint64_t window = (space >> k) | (next << 1 << (63 - k));
  return window ? static_cast<std::size_t>(std::countr_zero(window)) : findFirstByteOf(b, c + k + 64, to, true) - c - k;
}

// Calls onToken(p, n) for every token of the buffer region [from, to), which
// holds only whole tokens and is followed by readable bytes, in order;
// onToken returns true to stop.  Returns true when it stopped.
template <class Handler>
inline bool forEachRegionToken(const unsigned char* b, std::size_t from, std::size_t to, Handler&& onToken) {
  std::uint64_t previousSpace = 1;  // the byte before the region ends a token or is none
  std::uint64_t next = maskSpacesBefore(b, from, to);
  for (std::size_t c = from; c < to; c += 64) {
    std::uint64_t space = next;
    next = maskSpacesBefore(b, c + 64, to);
    std::uint64_t starts = maskTokenStarts(space, previousSpace);
    previousSpace = space >> 63;
    while (starts) {
      unsigned k = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      if (onToken(b + c + k, findTokenLength(b, c, to, space, next, k))) return true;
    }
  }
  return false;
}

// Hands the token that starts at r's position and runs past its block (the
// rest of which holds no whitespace) to the visitor piece by piece
// (onLongPiece(bytes, count, offset within the token)), then whole
// (onLongToken(place)); returns walkStopped when onLongToken returned true,
// walkAtEnd when it returned false, walkFailed or walkInterrupted.
template <class Visitor>
int streamLongToken(TokenReader& r, RegionScan& scan, Visitor& visitor) {
  TokenPlace place;
  std::string_view whole;
  // The caller's backward search has shown the rest of the block blank-free.
  int rc = r.nextPieces(
      place, whole, [&visitor](const unsigned char* p, std::size_t n, std::uint64_t at) { visitor.onLongPiece(p, n, at); },
      r.end);
  if (rc == readInterrupted) return walkInterrupted;
  if (rc != readToken) return walkFailed;
  scan.last = place;
  scan.sawToken = true;
  return visitor.onLongToken(place) ? walkStopped : walkAtEnd;
}

// Walks the open file of r from its position to its end: the visitor gets
// every region of whole tokens (onRegion(from, to), indices in r.buffer,
// with r.pos already at to) and every token too long to be carried
// (streamLongToken's onLongPiece and onLongToken); a handler returns true
// to stop.  scan ends with the place of the last token walked.  Returns
// walkStopped, walkAtEnd, walkFailed, or walkInterrupted when the reader's
// stop flag was set.
template <class Visitor>
int walkRegions(TokenReader& r, RegionScan& scan, Visitor& visitor) {
  for (;;) {
    // Tested once a block: a block is scanned in well under a millisecond.
    if (r.stopRequested()) return walkInterrupted;
    if (r.pos == r.end) {
      if (r.atEnd) return r.failed ? walkFailed : r.interrupted ? walkInterrupted : walkAtEnd;
      r.refillEmpty();
      if (r.failed) return walkFailed;
      if (r.interrupted) return walkInterrupted;
      continue;
    }
    std::size_t regionEnd = r.end;
    if (!r.atEnd) {
      // Stop after the last whitespace: the bytes behind it may be the
      // beginning of a token that the next block completes.
      std::size_t space = findLastByteOf(r.buffer, r.pos, r.end, true);
      regionEnd = space == SIZE_MAX ? r.pos : space + 1;
    }
    if (regionEnd > r.pos) {
      std::size_t from = r.pos;
      r.pos = regionEnd;
      if (visitor.onRegion(from, regionEnd)) return walkStopped;
      noteLastToken(r, scan, from, regionEnd);
    }
    if (r.pos == r.end) continue;
    if (r.end - r.pos > tokenCarryLimit) {
      // The backward search has shown that no whitespace follows.
      int rc = streamLongToken(r, scan, visitor);
      if (rc != walkAtEnd) return rc;
      continue;
    }
    // A short unfinished token: carried into the next block.
    r.refill();
    if (r.failed) return walkFailed;
    if (r.interrupted) return walkInterrupted;
  }
}

// Reads into out the token that the reads past the end of the file leave in
// place for a scan that ended the file at place: the header marker when the
// file ends with a header's category name (the marker stays from the
// iteration that read it), else the file's last token.  Returns 1 with out
// set, 0 when the file had no token (out is then as it was), or readFailed.
inline int readTokenLeftAtEnd(TokenReader& r, const RegionScan& scan, ReadingPlace place, std::string& out) {
  if (place == atFirstItem) {
    out.assign(headerMarker);
    return 1;
  }
  if (!scan.sawToken) return 0;
  return r.readAt(scan.last.offset, scan.last.length, out) == 0 ? 1 : readFailed;
}
