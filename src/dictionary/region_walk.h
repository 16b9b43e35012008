// The walk of an open dictionary file in regions of whole tokens, which the
// lookup, the count and the batch lookup all read the file by.
//
// A region is a stretch of a TokenReader's buffer that holds only whole
// tokens: a block up to its last whitespace (the bytes after it may begin a
// token that the next block completes), or the rest of the file.  A token
// whose unread part is too long to be carried into the next block is not
// gathered but handed on piece by piece, a block at a time, so that memory
// stays flat whatever its length; only a visitor that must show such a
// token keeps its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dictionary/dictionary.h"
#include "dictionary/token_reader.h"

// A token known by its place in the file, read into a string only when it
// turns out to be needed.
struct TokenPlace {
  std::uint64_t offset = 0;  // file offset of its first byte
  std::uint64_t length = 0;  // its length in bytes
};

// Where a walk of regions stands.
struct RegionScan {
  TokenPlace last;        // the last token of the file seen so far
  bool sawToken = false;  // last holds a token
};

// Result codes of walkRegions.
inline constexpr int walkStopped = 1;      // a visitor's handler asked to stop
inline constexpr int walkAtEnd = 0;        // the whole file was walked
inline constexpr int walkFailed = -1;      // a read failed
inline constexpr int walkInterrupted = -2;  // scanStopRequested was set

// Remembers in scan the place of the last token of the region [from, to)
// of r's buffer; returns nothing.
inline void noteLastToken(const TokenReader& r, RegionScan& scan, std::size_t from, std::size_t to) {
  std::size_t last = findLastByteOf(r.buffer, from, to, false);
  if (last == SIZE_MAX) return;
  std::size_t space = findLastByteOf(r.buffer, from, last, true);
  std::size_t start = space == SIZE_MAX ? from : space + 1;
  scan.last = {r.offsetOf(start), last + 1 - start};
  scan.sawToken = true;
}

// Hands the token that starts at r's position and runs past its block (the
// rest of which holds no whitespace) to the visitor piece by piece
// (onLongPiece(bytes, count, offset within the token)), then whole
// (onLongToken(place)); returns walkStopped when onLongToken returned true,
// walkAtEnd when it returned false, walkFailed or walkInterrupted.
template <class Visitor>
int streamLongToken(TokenReader& r, RegionScan& scan, Visitor& visitor) {
  TokenPlace place{r.offsetOf(r.pos), 0};
  bool first = true;
  for (;;) {
    std::size_t stop = first ? r.end : findFirstByteOf(r.buffer, r.pos, r.end, true);
    first = false;
    visitor.onLongPiece(r.buffer + r.pos, stop - r.pos, place.length);
    place.length += stop - r.pos;
    r.pos = stop;
    if (stop < r.end || r.atEnd) break;
    if (scanStopRequested) return walkInterrupted;
    r.refillEmpty();
    if (r.failed) return walkFailed;
  }
  scan.last = place;
  scan.sawToken = true;
  return visitor.onLongToken(place) ? walkStopped : walkAtEnd;
}

// Walks the open file of r from its position to its end: the visitor gets
// every region of whole tokens (onRegion(from, to), indices in r.buffer,
// with r.pos already at to) and every token too long to be carried
// (streamLongToken's onLongPiece and onLongToken); a handler returns true
// to stop.  scan ends with the place of the last token walked.  Returns
// walkStopped, walkAtEnd, walkFailed, or walkInterrupted when
// scanStopRequested was set.
template <class Visitor>
int walkRegions(TokenReader& r, RegionScan& scan, Visitor& visitor) {
  for (;;) {
    // Tested once a block: a block is scanned in well under a millisecond.
    if (scanStopRequested) return walkInterrupted;
    if (r.pos == r.end) {
      if (r.atEnd) return r.failed ? walkFailed : walkAtEnd;
      r.refillEmpty();
      if (r.failed) return walkFailed;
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
  }
}
