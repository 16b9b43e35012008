// A buffered reader of whitespace-separated tokens from a file.
//
// The file is read in blocks of tokenBlockSize bytes at offsets that are
// multiples of the block size, each into the same page-aligned part of one
// buffer: the kernel then copies page to page at full speed.  The unread
// bytes of a block (the start of a token that the next block completes) are
// moved into the carry area just before the block part; a token whose
// unread part is longer than that is not carried but streamed, block by
// block, by whoever reads it, so memory stays flat whatever the file's
// size; only next, for callers that want every token whole, gathers a long
// one in longToken.
// A token is a maximal run of bytes other than blank, tab, line feed,
// carriage return, vertical tab and form feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/shared.h"

// Bytes read from the file per block.
inline constexpr std::size_t tokenBlockSize = 256 * 1024;
// Bytes before the block part of the buffer that hold a carried token.
inline constexpr std::size_t tokenCarrySize = 64 * 1024;
// The longest unread part carried into the next block: the carry area less
// one chunk, so that scanners may always look one chunk behind the data.
inline constexpr std::size_t tokenCarryLimit = tokenCarrySize - 64;
// Readable blanks kept after the data, so that block scanners may look ahead.
inline constexpr std::size_t tokenBlockSlack = 256;

// Result codes of the reader's routines.
inline constexpr int readFailed = -1;  // the file could not be opened or read
inline constexpr int readAtEnd = 0;    // no further token: end of file
inline constexpr int readToken = 1;    // a token was read

// Marks the zero bytes of the 64-bit word w with their high bit; returns the marks.
inline std::uint64_t markZeroBytes(std::uint64_t w) {
  // Adding 0x7f to the low seven bits sets the high bit of every byte that
  // has any bit set, without a carry into the next byte.
  constexpr std::uint64_t highBits = 0x8080808080808080;
  return ~(((w & ~highBits) + ~highBits) | w | ~highBits);
}

// Marks the bytes of the 64-bit word w that are whitespace with their high
// bit; returns the marks.
inline std::uint64_t markSpaceBytes(std::uint64_t w) {
  // For a byte below 0x80, (byte | 0x80) - n keeps its high bit exactly
  // when byte >= n, and no borrow crosses into the next byte.
  constexpr std::uint64_t lowBits = 0x0101010101010101;
  constexpr std::uint64_t highBits = 0x8080808080808080;
  std::uint64_t atLeastTab = (w | highBits) - 9 * lowBits;
  std::uint64_t atLeastShiftOut = (w | highBits) - 14 * lowBits;
  std::uint64_t control = atLeastTab & ~atLeastShiftOut & ~w & highBits;
  return markZeroBytes(w ^ (' ' * lowBits)) | control;
}

struct TokenReader {
  int fd = -1;                         // the open file, or -1
  unsigned char* buffer = nullptr;     // carry area, block part, slack; page-aligned
  std::size_t pos = 0;                 // next unread byte in buffer
  std::size_t end = 0;                 // one past the last valid byte in buffer
  std::size_t validFrom = 0;           // first byte in buffer that still holds file data
  std::uint64_t blockOffset = 0;       // file offset of the byte at buffer[tokenCarrySize]
  bool atEnd = false;                  // the file has no more bytes to give
  bool failed = false;                 // a read failed other than at end of file
  std::uint64_t line = 1;              // line of the token returned last by next (counts line feeds)
  std::string longToken;               // next's copy of a token that did not fit in the buffer

  ~TokenReader();
  // Opens path for reading and resets the state; returns 0, or readFailed.
  int open(const char* path);
  // Reads from a duplicate of the open descriptor from (standard input, say),
  // from where it stands, and resets the state; returns 0, or readFailed.
  int openDescriptor(int from);
  // Closes the file if open and makes the buffer ready for a new one.
  void reset();
  // Closes the file if open; returns 0, or readFailed when the close failed.
  int close();
  // Moves the unread bytes (at most tokenCarryLimit of them) into the carry
  // area and reads the next block after them; returns the number of bytes
  // added (0 at end of file or on failure).
  std::size_t refill();
  // Drops the unread bytes and reads the next block; returns the number of
  // bytes added.
  std::size_t refillEmpty();
  // Tells the file offset of buffer index i; returns it.
  std::uint64_t offsetOf(std::size_t i) const { return blockOffset + i - tokenCarrySize; }
  // Reads length bytes at file offset into out, from the buffer when they are
  // still there; returns 0, or readFailed.
  int readAt(std::uint64_t offset, std::uint64_t length, std::string& out);
  // Reads the next token into tok, valid until the next call; returns
  // readToken, readAtEnd or readFailed.
  int next(std::string_view& tok);
};

// Finds the first whitespace byte at or after b[from] in a buffer whose data
// is followed by whitespace; returns its index.
std::size_t findTokenSpace(const unsigned char* b, std::size_t from);
