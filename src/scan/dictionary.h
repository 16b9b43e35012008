// The dictionary: the token count taken at start-up and the linear lookup
// that yields a result token and the category it was found in.
//
// The dictionary is a plain text file of whitespace-separated tokens in
// sections: the marker "#", a category name, then pairs of an English term
// and its Velorin result.  The last header names the category "#end"; a scan
// that stops there has not found its term.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/dictionary_format.h"
#include "scan/token_reader.h"


// Result codes of lookUpEntry.
inline constexpr int lookupInterrupted = -2;  // scanStopRequested was set: nothing changed
inline constexpr int lookupFailed = -1;    // the dictionary could not be opened or read
inline constexpr int lookupNotFound = 0;   // the scan stopped in the category "#end"
inline constexpr int lookupFound = 1;      // token holds the result, category its category

extern std::string token;             // the token read last; after a lookup, the result
extern std::string category;          // the category name read last; after a lookup, the scan's
// Tokens counted at start-up, raised to the tokens the file held when a lookup
// read it past that many iterations: a scan's iteration bound is the larger of
// this and the tokens the file holds now.
extern std::int64_t tokenCount;
extern std::int64_t scanIndex;        // iteration counter of the current scan
extern TokenReader dictionaryStream;  // open for the count and for each lookup, closed after each
// Set asynchronously (by a signal handler) to make a count or lookup in
// progress give up before its next block of the file (the stream's stop flag).
extern volatile std::sig_atomic_t scanStopRequested;
// Why the last count or lookup that failed could not open or read the file
// (an errno), kept for the report of the failure.
extern int dictionaryError;

// Adds the number of tokens of the file at path to tokenCount and leaves the
// file's last token in token (as reading every token in turn would); returns
// 0, or -1 when the file cannot be opened or read (dictionaryError tells
// why) or scanStopRequested was set (nothing is changed then).
int countTokens(const char* path);
// Scans the dictionary at path for entry, leaving the stream open, with the
// larger of tokenCount and the file's present token count as the iteration
// bound (tokenCount keeps the larger once the scan has gone past it); returns
// lookupFound, lookupNotFound, lookupFailed (dictionaryError tells why), or
// lookupInterrupted when
// scanStopRequested was set (token, category, tokenCount and scanIndex are
// then as they were).
int lookUpEntry(const char* path, std::string_view entry);
// Closes the dictionary stream if it is open; a failed close of a file that
// was only read loses nothing and is not reported.
void closeDictionary();
