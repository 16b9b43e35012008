// A buffered reader of whitespace-separated tokens from a file: the one
// place where a token is read across the edges of the blocks a file is read
// in, for every reader of tokens in the program (the translator's lookup and
// count, the lookup tool's passes, the checker, and the words typed on the
// console).
//
// The file is read in blocks of tokenBlockSize bytes at offsets that are
// multiples of the block size, each into the same page-aligned part of one
// buffer: the kernel then copies page to page at full speed.  The unread
// bytes of a block (the start of a token that the next block completes) are
// moved into the carry area just before the block part; a token whose
// unread part is longer than that is not carried but streamed, block by
// block, to whoever reads it, so memory stays flat whatever the file's
// size; only next, for callers that want every token whole, gathers a long
// one in longToken.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <signal.h>

#include "scan/dictionary_format.h"
#include "scan/scan_kernel.h"

// Bytes read from the file per block.
inline constexpr std::size_t tokenBlockSize = 256 * 1024;
// Bytes before the block part of the buffer that hold a carried token.
inline constexpr std::size_t tokenCarrySize = 64 * 1024;
// The longest unread part carried into the next block: the carry area less
// one chunk, so that scanners may always look one chunk behind the data.
inline constexpr std::size_t tokenCarryLimit = tokenCarrySize - scanChunkSize;
// Readable blanks kept after the data, so that block scanners may look ahead.
inline constexpr std::size_t tokenBlockSlack = 256;

// Result codes of the reader's routines, and of a source of bytes.
inline constexpr int readInterrupted = -2;  // the reader's stop flag was set, or the source gave way to a signal
inline constexpr int readFailed = -1;       // the file could not be opened or read
inline constexpr int readAtEnd = 0;         // no further token: end of file
inline constexpr int readToken = 1;         // a token was read

// A token known by its place in the file, read into a string only when it
// turns out to be needed.
struct TokenPlace {
  std::uint64_t offset = 0;  // file offset of its first byte
  std::uint64_t length = 0;  // its length in bytes
};

// Reads at most n bytes of the open descriptor fd into buffer, waiting as
// the source will; returns the number read, 0 at end of input, readFailed,
// or readInterrupted when it gave way to a signal.
using ByteSource = long (*)(int fd, unsigned char* buffer, std::size_t n);

struct TokenReader {
  int fd = -1;                         // the open file, or -1
  unsigned char* buffer = nullptr;     // carry area, block part, slack; page-aligned
  std::size_t pos = 0;                 // next unread byte in buffer
  std::size_t end = 0;                 // one past the last valid byte in buffer
  std::size_t validFrom = 0;           // first byte in buffer that still holds file data
  std::uint64_t blockOffset = 0;       // file offset of the byte at buffer[tokenCarrySize]
  bool atEnd = false;                  // the file has no more bytes to give
  bool failed = false;                 // a read failed other than at end of file
  bool interrupted = false;            // a read gave way to the stop flag or a signal
  std::uint64_t line = 1;              // line of the token returned last by next (a CR, LF or CRLF ends one)
  std::uint64_t loneCrLine = 0;        // the first line ended by a carriage return alone, or 0
  std::string longToken;               // next's copy of a token that did not fit in the buffer
  bool mayBlock = false;               // the file is no regular file: a read may wait for ever (see noteMayBlock)
  bool kindNoted = false;              // mayBlock has been settled for the open file
  // Kept across open and reset:
  const volatile std::sig_atomic_t* stopFlag = nullptr;  // when it points at a set flag, opens and reads give up
  // The signals that set the stop flag.  When given, a file is opened
  // without waiting for a writer, and one that is not regular (a FIFO, a
  // terminal) is waited for, from its first read that gives nothing, before
  // every read with only these signals let through, so
  // that one arriving at any moment ends the wait; without them a read that
  // a signal cuts short is tried again unless the stop flag is set.
  const sigset_t* waitSignals = nullptr;
  ByteSource source = nullptr;         // how blocks are read; null: read(2) as above
  void (*onBlockRead)(std::uint64_t reached) = nullptr;  // told the file offset the data reaches after each block read; null: none

  ~TokenReader();
  // Opens path for reading and resets the state; returns 0, readFailed (errno
  // tells why), or readInterrupted when the stop flag was set.
  int open(const char* path);
  // Reads from a duplicate of the open descriptor from (standard input, say),
  // from where it stands, and resets the state; returns 0, or readFailed.
  int openDescriptor(int from);
  // Closes the file if open and makes the buffer ready for a new one.
  void reset();
  // Notes in mayBlock whether the open file may make a read wait for ever
  // (and so cannot be read twice); openDescriptor does so always, and a
  // reader with waitSignals when a read first gives nothing or an end.
  // Returns mayBlock.
  bool noteMayBlock();
  // Waits until the file has input, or one of waitSignals sets the stop flag,
  // letting those signals through only inside the wait, so that one arriving
  // just before it cannot be missed; returns true when there is input.
  bool awaitInput();
  // Closes the file if open; returns 0, or readFailed when the close failed.
  int close();
  // Tells whether the stop flag is set.
  bool stopRequested() const { return stopFlag && *stopFlag; }
  // Moves the unread bytes (at most tokenCarryLimit of them) into the carry
  // area and reads the next block after them; returns the number of bytes
  // added (0 at end of file, on failure or when interrupted).
  std::size_t refill();
  // Drops the unread bytes and reads the next block; returns the number of
  // bytes added.
  std::size_t refillEmpty();
  // Returns the file offset of buffer index i.
  std::uint64_t offsetOf(std::size_t i) const { return blockOffset + i - tokenCarrySize; }
  // Reads length bytes at file offset into out, from the buffer when they are
  // still there; returns 0, or readFailed.
  int readAt(std::uint64_t offset, std::uint64_t length, std::string& out);
  // Counts the line ends among the n whitespace bytes at p into line,
  // noting in loneCrLine the first made by a carriage return alone;
  // afterCr tells whether the byte before them, of the same run of
  // whitespace, was a carriage return, and is left telling it of the last
  // of them.  When the run ends with them (a token or the end of the file
  // follows), gapEnds says so, and a carriage return last is a line end
  // alone.  Returns nothing.
  void countLineEnds(const unsigned char* p, std::size_t n, bool& afterCr, bool gapEnds) {
    for (std::size_t i = 0; i < n; ++i) {
      const bool lf = p[i] == '\n';
      if (afterCr && !lf && loneCrLine == 0) loneCrLine = line - 1;
      line += p[i] == '\r' || (lf && !afterCr);
      afterCr = p[i] == '\r';
    }
    if (gapEnds && afterCr && loneCrLine == 0) loneCrLine = line - 1;
  }
  // Reads the next token from the position: skips whitespace (counting line
  // ends as countLineEnds does), then finds the token's end, carrying a
  // short token into the next block and handing a long one, whose unread
  // part outgrows the carry area, to onPiece(bytes, count, offset within
  // the token) block by block, its last piece included.  Returns readToken
  // with the token's place and, for a token whole in the buffer, its bytes
  // in whole (empty for a streamed one), the position just after it; or
  // readAtEnd, readFailed or readInterrupted.  A caller that has seen no
  // whitespace in the buffer from the position up to blankFreeTo says so,
  // and that stretch is not searched again.
  template <class OnPiece>
  int nextPieces(TokenPlace& place, std::string_view& whole, OnPiece&& onPiece, std::size_t blankFreeTo = 0);
  // Reads the next token into tok, whole, valid until the next call, with
  // at least eight readable bytes from its start whatever its length (the
  // buffer's slack, or a long token's copy); returns readToken, readAtEnd,
  // readFailed or readInterrupted.
  int next(std::string_view& tok);
};

template <class OnPiece>
int TokenReader::nextPieces(TokenPlace& place, std::string_view& whole, OnPiece&& onPiece, std::size_t blankFreeTo) {
  bool afterCr = false;  // kept across blocks: a CRLF may straddle their edge
  for (;;) {
    const std::size_t from = pos;
    pos = findFirstByteOf(buffer, pos, end, false);
    countLineEnds(buffer + from, pos - from, afterCr, pos < end || atEnd);
    if (pos < end) break;
    if (atEnd) return failed ? readFailed : interrupted ? readInterrupted : readAtEnd;
    if (stopRequested()) return readInterrupted;
    refillEmpty();
  }
  place = {offsetOf(pos), 0};
  std::size_t start = pos;  // where the part of the token in the buffer begins
  bool streamed = false;
  std::size_t searchFrom = std::clamp(blankFreeTo, pos, end);  // where the token's end is looked for next
  for (;;) {
    const std::size_t stop = findFirstByteOf(buffer, searchFrom, end, true);
    if (stop < end || atEnd) {
      if (failed) return readFailed;
      if (interrupted) return readInterrupted;
      pos = stop;
      if (streamed) {
        onPiece(buffer + start, stop - start, place.length);
        whole = {};
      } else {
        whole = std::string_view(reinterpret_cast<const char*>(buffer) + start, stop - start);
      }
      place.length += stop - start;
      return readToken;
    }
    if (stopRequested()) return readInterrupted;
    const std::size_t partial = end - start;
    if (!streamed && partial <= tokenCarryLimit) {
      // Short: carried into the next block, and searched on from where the
      // search stopped.
      pos = start;
      refill();
      start = pos;
      pos = searchFrom = start + partial;
    } else {
      onPiece(buffer + start, partial, place.length);
      place.length += partial;
      streamed = true;
      refillEmpty();
      start = searchFrom = pos;
    }
  }
}
