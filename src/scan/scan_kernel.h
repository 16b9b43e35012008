// The scanner's kernels: the wide loops over 64-byte chunks of a
// TokenReader's buffer that every pass over a dictionary runs on, one copy
// per instruction set, chosen once at start for the processor in use.
//
// A chunk's whitespace mask has bit i set when its byte i separates tokens;
// a token starts at a byte that is not whitespace and follows one that is
// (or the region's start).  Every routine here may read a chunk behind its
// range and up to tokenBlockSlack bytes past it, as a TokenReader's buffer
// allows.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernels, for useScanKernel, each faster than the one before.
inline constexpr int scanPortable = 0;  // eight bytes at a time in 64-bit words, for any processor
inline constexpr int scanSse2 = 1;      // 16 bytes at a time: SSE2 on x86-64, ASIMD (NEON) on aarch64
inline constexpr int scanAvx2 = 2;      // 32 bytes at a time, with BMI1, BMI2 and POPCNT
inline constexpr int scanAvx512 = 3;    // 64 bytes at a time: AVX-512F and AVX-512BW

// Bytes in a chunk, the kernels' unit.
inline constexpr std::size_t scanChunkSize = 64;

// Makes every pass use the given kernel, or the fastest one below it that
// this processor and its operating system support; returns the kernel now in
// use.  Passes start with the fastest supported.
int useScanKernel(int kernel);
// Returns the kernel in use.
int scanKernelInUse();
// Returns the name of a kernel ("portable", "sse2", "avx2", "avx512").
const char* describeScanKernel(int kernel);

// Computes the whitespace masks of chunks 64-byte chunks from p (bit i of
// masks[j] set when byte 64 * j + i is whitespace).
void maskSpaceChunks(const unsigned char* p, std::size_t chunks, std::uint64_t* masks);
// Returns the bits of a chunk's mask that stand for its first limit bytes
// (all of them from 64 on).
inline std::uint64_t maskBytesBefore(std::size_t limit) {
  return limit >= scanChunkSize ? ~std::uint64_t{0} : (std::uint64_t{1} << limit) - 1;
}
// Returns the token starts of a chunk, given its whitespace mask and
// whether the byte before it is whitespace (1) or not (0).
inline std::uint64_t maskTokenStarts(std::uint64_t space, std::uint64_t spaceBefore) {
  return ~space & ((space << 1) | spaceBefore);
}
// Counts the tokens that start in b[from, to), a region that begins at a
// token boundary; returns the count.
std::int64_t countTokenStarts(const unsigned char* b, std::size_t from, std::size_t to);
// Finds the first byte of b[from, to) that is whitespace (space true) or
// not; returns its index, or to when there is none.
std::size_t findFirstByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space);
// Finds the last byte of b[from, to) that is whitespace (space true) or not;
// returns its index, or SIZE_MAX when there is none.
std::size_t findLastByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space);
