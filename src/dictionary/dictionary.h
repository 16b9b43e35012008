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

#include "dictionary/token_reader.h"

// The dictionary's file name, in the working directory.
inline constexpr const char* dictionaryFileName = "units.dat";
// The category in which a scan stops when its term is missing.
inline constexpr std::string_view notFoundCategory = "#end";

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
// progress give up before its next block of the file.
extern volatile std::sig_atomic_t scanStopRequested;

// The scanner's kernels, for useScanKernel, each faster than the one before.
inline constexpr int scanPortable = 0;  // eight bytes at a time in 64-bit words, for any processor
inline constexpr int scanSse2 = 1;      // 16 bytes at a time: SSE2 on x86-64, ASIMD (NEON) on aarch64
inline constexpr int scanAvx2 = 2;      // 32 bytes at a time, with BMI1, BMI2 and POPCNT
inline constexpr int scanAvx512 = 3;    // 64 bytes at a time: AVX-512F and AVX-512BW

// Adds the number of tokens of the file at path to tokenCount and leaves the
// file's last token in token (as reading every token in turn would); returns
// 0, or -1 when the file cannot be opened or read or scanStopRequested was
// set (nothing is changed then).
int countTokens(const char* path);
// Scans the dictionary at path for entry, leaving the stream open, with the
// larger of tokenCount and the file's present token count as the iteration
// bound (tokenCount keeps the larger once the scan has gone past it); returns
// lookupFound, lookupNotFound, lookupFailed, or lookupInterrupted when
// scanStopRequested was set (token, category, tokenCount and scanIndex are
// then as they were).
int lookUpEntry(const char* path, std::string_view entry);
// Closes the dictionary stream if it is open; a failed close of a file that
// was only read loses nothing and is not reported.
void closeDictionary();
// Makes lookups use the given kernel, or the fastest one below it that this
// processor and its operating system support; returns the kernel now in
// use.  Lookups start with the fastest supported.
int useScanKernel(int kernel);
// Tells the kernel lookups use; returns it.
int scanKernelInUse();
// Computes the whitespace masks of chunks 64-byte chunks from p with the
// lookups' kernel (bit i of masks[j] set when byte 64 * j + i is
// whitespace), for scanners of their own such as the batch lookup.
void maskSpaceChunks(const unsigned char* p, std::size_t chunks, std::uint64_t* masks);
// Tells which bits of a chunk's mask stand for its first limit bytes (all
// of them from 64 on); returns that mask.
inline std::uint64_t maskBytesBefore(std::size_t limit) {
  return limit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << limit) - 1;
}
// Finds the first byte of b[from, to) that is whitespace (space true) or
// not, with the lookups' kernel; returns its index, or to when there is
// none.  Reads up to 63 bytes past to, as a TokenReader's slack allows.
std::size_t findFirstByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space);
// Finds the last byte of b[from, to) that is whitespace (space true) or not,
// with the lookups' kernel; returns its index, or SIZE_MAX when there is
// none.  Reads up to 63 bytes before from, as a TokenReader's buffer allows.
std::size_t findLastByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space);
