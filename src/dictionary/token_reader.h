// A buffered reader of whitespace-separated tokens from a file.
//
// The file is read in large blocks through one fixed buffer; a token is a
// maximal run of bytes other than blank, tab, line feed, carriage return,
// vertical tab and form feed.  Only a token longer than the whole buffer is
// assembled in a side string, so memory stays flat whatever the file's size
// and grows only with the longest token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "shared/shared.h"

// Bytes read from the file per block.
inline constexpr std::size_t tokenBlockSize = 256 * 1024;
// Readable bytes kept after the data, so that block scanners may look ahead.
inline constexpr std::size_t tokenBlockSlack = 256;

// Result codes of the reader's routines.
inline constexpr int readFailed = -1;  // the file could not be opened or read
inline constexpr int readAtEnd = 0;    // no further token: end of file
inline constexpr int readToken = 1;    // a token was read

struct TokenReader {
  std::FILE* file = nullptr;           // the open file, or null
  std::unique_ptr<char[]> buffer;      // tokenBlockSize data bytes plus slack
  std::size_t pos = 0;                 // next unread byte in buffer
  std::size_t end = 0;                 // one past the last valid byte in buffer
  bool atEnd = false;                  // the file has no more bytes to give
  bool failed = false;                 // a read failed other than at end of file
  bool closeFailed = false;            // the last close reported failure
  std::uint64_t line = 1;              // line of the token returned last (counts line feeds)
  std::string longToken;               // a token that did not fit in the buffer

  // Opens path for reading and resets the state; returns 0, or readFailed.
  int open(const char* path);
  // Closes the file if open; returns 0, or readFailed when the close failed.
  int close();
  // Reads the next token into tok, valid until the next call; returns
  // readToken, readAtEnd or readFailed.
  int next(std::string_view& tok);
  // Moves the unread bytes to the front and reads more after them; returns
  // the number of bytes added (0 at end of file or on failure).
  std::size_t refill();
};
