#include "scan/scan_kernel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "scan/byte_words.h"
#include "scan/entry_scan.h"
#include "scan/head_filter.h"
#include "scan/target_region.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define E2V_NEON_KERNEL 1
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define E2V_WIDE_KERNELS 1
#endif

namespace {

// Byte matches in one chunk, before whitespace is taken into account.
struct ChunkBytes {
  std::uint64_t markers = 0;  // header marker ('#') bytes
  std::uint64_t entry = 0;    // the entry's first byte, with its other tested bytes in place
  bool near = false;          // some byte is the entry's first with its middle and last bytes in
                              // place: the quick test would not pass the chunk
};

// What a kernel's visit of one chunk found.
enum ChunkOutcome {
  chunkPlain,       // no token there agreed with the entry in its tested bytes
  chunkCandidates,  // some did, and none was the entry
  chunkMatched      // the scan stopped at the entry there
};

// The inner loops of one kernel: every wide primitive of the program.
struct ScanKernel {
  int id;  // scanPortable, scanSse2, scanAvx2 or scanAvx512
  std::int64_t (*countRegion)(const unsigned char*, std::size_t, std::size_t);
  bool (*scanRegion)(Lookup&, std::size_t, std::size_t);
  std::size_t (*findFirst)(const unsigned char*, std::size_t, std::size_t, bool);
  std::size_t (*findLast)(const unsigned char*, std::size_t, std::size_t, bool);
  void (*maskChunks)(const unsigned char*, std::size_t, std::uint64_t*);
  void (*passHeads)(const HeadFilter&, const unsigned char*, ChunkGroup&, bool);
};

// Returns the inner loops in use.
ScanKernel& getKernel();

void keepCategory(Lookup& look, const unsigned char* b) {
  if (!look.categoryPending) return;
  std::size_t e = getKernel().findFirst(b, look.categoryAt, look.reader->end, true);
  look.category.assign(reinterpret_cast<const char*>(b) + look.categoryAt, e - look.categoryAt);
  look.categoryRead = true;
  look.categoryInFile = false;
  look.categoryPending = false;
}

// Returns the bytes at p loaded as a word of type T.
template <class T>
inline T loadBytes(const void* p) {
  T w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Tells whether the n bytes at a equal those at e.
// Short runs are compared in overlapping words, without a call.
inline bool sameBytes(const unsigned char* a, const char* e, std::size_t n) {
  if (n > 64) return std::memcmp(a, e, n) == 0;
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (loadBytes<std::uint64_t>(a + i) != loadBytes<std::uint64_t>(e + i)) return false;
    }
    return loadBytes<std::uint64_t>(a + n - 8) == loadBytes<std::uint64_t>(e + n - 8);
  }
  if (n >= 4) {
    return loadBytes<std::uint32_t>(a) == loadBytes<std::uint32_t>(e) &&
           loadBytes<std::uint32_t>(a + n - 4) == loadBytes<std::uint32_t>(e + n - 4);
  }
  return n == 0 || (a[0] == static_cast<unsigned char>(e[0]) && a[n / 2] == static_cast<unsigned char>(e[n / 2]) &&
                    a[n - 1] == static_cast<unsigned char>(e[n - 1]));
}

// Tells whether the token at b[at] is exactly the entry.
inline bool isEntryAt(const Lookup& look, const unsigned char* b, std::size_t at, std::size_t to) {
  std::size_t n = look.entry.size();
  return at + n <= to && isTokenSpace(b[at + n]) && sameBytes(b + at, look.entry.data(), n);
}

// Ends the scan at the token equal to the entry at b[at]; returns true.
bool stopAt(Lookup& look, const unsigned char* b, std::size_t at) {
  keepCategory(look, b);
  look.token.assign(look.entry);
  look.tokenRead = true;
  look.reader->pos = at + look.entry.size();
  return true;
}

// Steps the scan over one token at b[at]; returns true when the scan stops there.
bool stepToken(Lookup& look, const unsigned char* b, std::size_t at, std::size_t to) {
  // A header marker is a '#' with whitespace after it.
  const bool isMarker = b[at] == headerMarker[0] && isTokenSpace(b[at + 1]);
  switch (stepReadingPlace(look.place, isMarker)) {
    case categoryRole:
      look.categoryAt = at;
      look.categoryPending = true;
      return false;
    case headerMarkerRole:
      ++look.headers;
      return false;
    case itemRole:
      break;
  }
  if (look.canMatch && isEntryAt(look, b, at, to)) return stopAt(look, b, at);
  ++look.index;
  return false;
}

// The scanner's inner loops come in one copy per instruction set: a
// portable one working on 64-bit words, one for SSE2 (every x86-64
// processor) or ASIMD (every aarch64 processor), and copies for AVX2 and
// AVX-512 that are chosen at run time when the processor has them.  Each
// copy defines these primitives (the bytes after those named are readable
// thanks to the buffer's slack) and includes the shared loops of
// scan_kernel.inc:
//   maskSpaces(p)                 the whitespace mask of the 64 bytes at p
//   maskMarkers(p)                the mask of those of them that are '#'
//   matchChunk(p, needles)        that mask, and the mask of the bytes where
//                                 the entry's first byte stands with all its
//                                 other tested bytes in place
//   hasCandidates<B>(p, needles)  whether any of the B bytes at p (64 or
//                                 128) is '#' or the entry's first byte with
//                                 its middle and last bytes in place
//   mayHoldSpaces(p)              whether the 256 bytes at p may hold
//                                 whitespace: false only when none is
//   sameWideBytes(a, e, n)        whether the n bytes at a (n at least 64)
//                                 equal those at e, reading them all without
//                                 stopping at the first difference
namespace portable {
// Eight bytes at a time in a 64-bit word, as markZeroBytes does
// (scan/byte_words.h): each test leaves the high bit of every byte that
// passes it, and those bits are then gathered into a mask.
constexpr std::uint64_t lowBits = 0x0101010101010101;   // 1 in every byte

// Marks the bytes of the 64-bit word w that are whitespace with their high bit.
inline std::uint64_t markSpaceBytes(std::uint64_t w) {
  // For a byte below 0x80, (byte | 0x80) - n keeps its high bit exactly
  // when byte >= n, and no borrow crosses into the next byte.
  std::uint64_t atLeastTab = (w | highByteBits) - 9 * lowBits;
  std::uint64_t atLeastShiftOut = (w | highByteBits) - 14 * lowBits;
  std::uint64_t control = atLeastTab & ~atLeastShiftOut & ~w & highByteBits;
  return markZeroBytes(w ^ (' ' * lowBits)) | control;
}

// Returns the eight bytes at p, the first in the lowest bits.
inline std::uint64_t loadWord(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * i)) & 0xff) << (56 - 8 * i);
    w = r;
  }
  return w;
}

// Returns the high bits of the bytes of w gathered into the low eight bits.
inline std::uint64_t gatherMarks(std::uint64_t marks) {
  return ((marks >> 7) * 0x0102040810204080) >> 56;
}

inline std::uint64_t maskSpaces(const unsigned char* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 64; i += 8) m |= gatherMarks(markSpaceBytes(loadWord(p + i))) << i;
  return m;
}

// Marks the bytes of the word at p + i that equal c; returns the marks.
inline std::uint64_t markByte(const unsigned char* p, unsigned i, unsigned char c) {
  return markZeroBytes(loadWord(p + i) ^ (c * lowBits));
}

inline std::uint64_t maskMarkers(const unsigned char* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 64; i += 8) m |= gatherMarks(markByte(p, i, '#')) << i;
  return m;
}

inline bool mayHoldSpaces(const unsigned char* p) {
  std::uint64_t marks = 0;
  for (unsigned i = 0; i < 256; i += 8) marks |= markSpaceBytes(loadWord(p + i));
  return marks != 0;
}

template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  std::uint64_t marks = 0;
  for (unsigned i = 0; i < Bytes; i += 8) {
    marks |= markByte(p, i, '#') | (markByte(p, i, n.first) & markByte(p + n.lastAt, i, n.last) &
                                    markByte(p + n.middleAt, i, n.middle));
  }
  return marks != 0;
}

template <int More = -1>
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  const unsigned moreCount = More < 0 ? n.moreCount : static_cast<unsigned>(More);
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 8) {
    std::uint64_t entry = markByte(p, i, n.first) & markByte(p + n.lastAt, i, n.last) &
                          markByte(p + n.middleAt, i, n.middle);
    c.near |= entry != 0;
    for (unsigned m = 0; m < moreCount; ++m) entry &= markByte(p + n.moreAt[m], i, n.more[m]);
    c.markers |= gatherMarks(markByte(p, i, '#')) << i;
    c.entry |= gatherMarks(entry) << i;
  }
  return c;
}
inline bool sameWideBytes(const unsigned char* a, const char* e, std::size_t n) {
  // Where the difference lies is random in a near miss: one test at the end
  // is never mispredicted, unlike a test after every word.  The first and
  // the last 64 bytes cover an entry of up to 128 without a loop.
  auto differ = [a, e](std::size_t i) {
    std::uint64_t d = 0;
    for (std::size_t k = i; k < i + 64; k += 8) {
      d |= loadBytes<std::uint64_t>(a + k) ^ loadBytes<std::uint64_t>(e + k);
    }
    return d;
  };
  std::uint64_t diff = differ(0) | differ(n - 64);
  for (std::size_t i = 64; i + 64 < n; i += 64) diff |= differ(i);
  return diff == 0;
}
#include "scan/scan_kernel.inc"
}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {
// Returns the mask of the 16 bytes at p that are whitespace, in its low 16 bits.
inline std::uint64_t matchSpaces(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  // Tab to carriage return are 9..13: v - 9, taken unsigned, is at most 4.
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(9));
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(4)), d);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
}

// Tells which of the 16 bytes at p equal c; returns 0xff in each.
inline __m128i matchByteLanes(const unsigned char* p, unsigned char c) {
  return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(static_cast<char>(c)));
}

// Returns the mask of the 16 bytes at p that equal c, in its low 16 bits.
inline std::uint64_t matchByte(const unsigned char* p, unsigned char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(matchByteLanes(p, c)));
}

inline std::uint64_t maskSpaces(const unsigned char* p) {
  return matchSpaces(p) | matchSpaces(p + 16) << 16 | matchSpaces(p + 32) << 32 | matchSpaces(p + 48) << 48;
}

inline std::uint64_t maskMarkers(const unsigned char* p) {
  return matchByte(p, '#') | matchByte(p + 16, '#') << 16 | matchByte(p + 32, '#') << 32 |
         matchByte(p + 48, '#') << 48;
}

// Every whitespace byte is at most ' ', so the least of the bytes tells
// where none is: one operation a vector.
inline bool mayHoldSpaces(const unsigned char* p) {
  __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  for (unsigned i = 16; i < 256; i += 16) {
    least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(' ')), least)) != 0;
}

template <int More = -1>
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  const unsigned moreCount = More < 0 ? n.moreCount : static_cast<unsigned>(More);
  ChunkBytes c;
  // The compares of the entry's bytes are joined as vectors and gathered
  // into a mask once, not once each.
  for (unsigned i = 0; i < 64; i += 16) {
    c.markers |= matchByte(p + i, '#') << i;
    __m128i entry = _mm_and_si128(
        _mm_and_si128(matchByteLanes(p + i, n.first), matchByteLanes(p + i + n.lastAt, n.last)),
        matchByteLanes(p + i + n.middleAt, n.middle));
    c.near |= _mm_movemask_epi8(entry) != 0;
    for (unsigned m = 0; m < moreCount; ++m) {
      entry = _mm_and_si128(entry, matchByteLanes(p + i + n.moreAt[m], n.more[m]));
    }
    c.entry |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(entry))} << i;
  }
  return c;
}

template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  __m128i any = _mm_setzero_si128();
  for (unsigned i = 0; i < Bytes; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n.lastAt));
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n.middleAt));
    __m128i entry = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(n.first))),
                                  _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(n.last))));
    entry = _mm_and_si128(entry, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(n.middle))));
    any = _mm_or_si128(any, _mm_or_si128(entry, _mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
  }
  return _mm_movemask_epi8(any) != 0;
}

inline bool sameWideBytes(const unsigned char* a, const char* e, std::size_t n) {
  auto differ = [a, e](std::size_t i) {
    __m128i d = _mm_setzero_si128();
    for (std::size_t k = i; k < i + 64; k += 16) {
      d = _mm_or_si128(d, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k))));
    }
    return d;
  };
  __m128i diff = _mm_or_si128(differ(0), differ(n - 64));
  for (std::size_t i = 64; i + 64 < n; i += 64) diff = _mm_or_si128(diff, differ(i));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xffff;
}
#include "scan/scan_kernel.inc"
}  // namespace sse2
#endif

#if defined(E2V_NEON_KERNEL)
namespace neon {
// Tells which of the 16 bytes at p are whitespace; returns 0xff in each.
inline uint8x16_t matchSpaceLanes(const unsigned char* p) {
  uint8x16_t v = vld1q_u8(p);
  // Tab to carriage return are 9..13: v - 9, taken unsigned, is at most 4.
  return vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), vcleq_u8(vsubq_u8(v, vdupq_n_u8(9)), vdupq_n_u8(4)));
}

// Tells which of the 16 bytes at p equal c; returns 0xff in each.
inline uint8x16_t matchByteLanes(const unsigned char* p, unsigned char c) {
  return vceqq_u8(vld1q_u8(p), vdupq_n_u8(c));
}

// Returns four vectors of 0 or 0xff lanes gathered into a mask, bit i for byte i.
inline std::uint64_t gatherLanes(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
  uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
  uint8x16_t abcd = vpaddq_u8(ab, cd);
  abcd = vpaddq_u8(abcd, abcd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(abcd), 0);
}

inline std::uint64_t maskSpaces(const unsigned char* p) {
  return gatherLanes(matchSpaceLanes(p), matchSpaceLanes(p + 16), matchSpaceLanes(p + 32), matchSpaceLanes(p + 48));
}

inline std::uint64_t maskMarkers(const unsigned char* p) {
  return gatherLanes(matchByteLanes(p, '#'), matchByteLanes(p + 16, '#'), matchByteLanes(p + 32, '#'),
                     matchByteLanes(p + 48, '#'));
}

// Every whitespace byte is at most ' ', so the least of the bytes tells
// where none is: one operation a vector.
inline bool mayHoldSpaces(const unsigned char* p) {
  uint8x16_t least = vld1q_u8(p);
  for (unsigned i = 16; i < 256; i += 16) least = vminq_u8(least, vld1q_u8(p + i));
  return vminvq_u8(least) <= ' ';
}

// Tells which of the 16 bytes at p are the entry's first byte with its
// middle and last bytes in place; returns 0xff in each.
inline uint8x16_t matchEntryLanes(const unsigned char* p, const Needles& n) {
  return vandq_u8(vandq_u8(matchByteLanes(p, n.first), matchByteLanes(p + n.lastAt, n.last)),
                  matchByteLanes(p + n.middleAt, n.middle));
}

template <int More = -1>
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  const unsigned moreCount = More < 0 ? n.moreCount : static_cast<unsigned>(More);
  ChunkBytes c;
  c.markers = maskMarkers(p);
  uint8x16_t near = vdupq_n_u8(0);
  uint8x16_t lanes[4];
  for (unsigned i = 0; i < 4; ++i) {
    lanes[i] = matchEntryLanes(p + 16 * i, n);
    near = vorrq_u8(near, lanes[i]);
    for (unsigned m = 0; m < moreCount; ++m) {
      lanes[i] = vandq_u8(lanes[i], matchByteLanes(p + 16 * i + n.moreAt[m], n.more[m]));
    }
  }
  c.near = vmaxvq_u8(near) != 0;
  c.entry = gatherLanes(lanes[0], lanes[1], lanes[2], lanes[3]);
  return c;
}

template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  uint8x16_t any = vdupq_n_u8(0);
  for (unsigned i = 0; i < Bytes; i += 16) {
    any = vorrq_u8(any, vorrq_u8(matchByteLanes(p + i, '#'), matchEntryLanes(p + i, n)));
  }
  return vmaxvq_u8(any) != 0;
}

inline bool sameWideBytes(const unsigned char* a, const char* e, std::size_t n) {
  const auto* f = reinterpret_cast<const unsigned char*>(e);
  auto differ = [a, f](std::size_t i) {
    uint8x16_t d = vdupq_n_u8(0);
    for (std::size_t k = i; k < i + 64; k += 16) d = vorrq_u8(d, veorq_u8(vld1q_u8(a + k), vld1q_u8(f + k)));
    return d;
  };
  uint8x16_t diff = vorrq_u8(differ(0), differ(n - 64));
  for (std::size_t i = 64; i + 64 < n; i += 64) diff = vorrq_u8(diff, differ(i));
  return vmaxvq_u8(diff) == 0;
}
#include "scan/scan_kernel.inc"
}  // namespace neon
#endif

#if defined(E2V_WIDE_KERNELS)
// The whitespace bytes by their low four bits, in each 16-byte lane: a byte
// is whitespace exactly when looking its low bits up gives the byte itself.
// The other slots hold 0, which has other low bits than their index; a byte
// from 0x80 up looks up 0 as well.
#define E2V_SPACE_TABLE ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0
alignas(64) constexpr unsigned char spaceTable[64] = {E2V_SPACE_TABLE, E2V_SPACE_TABLE, E2V_SPACE_TABLE,
                                                      E2V_SPACE_TABLE};
#undef E2V_SPACE_TABLE

// Each wide kernel is compiled for exactly its own instruction set: the
// compiler may use anything a target region allows anywhere in it, so an
// AVX-512 instruction in the AVX2 loops would kill the process on every
// processor that has AVX2 but not AVX-512.  The loops run only once the
// processor and the operating system have said that they support them.
E2V_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
namespace avx2 {
// Returns the mask of the 32 bytes at p that are whitespace, in its low 32 bits.
inline std::uint64_t matchSpaces(const unsigned char* p) {
  const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(spaceTable));
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v)));
}

// Tells which of the 32 bytes at p equal c; returns 0xff in each.
inline __m256i matchByteLanes(const unsigned char* p, unsigned char c) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                           _mm256_set1_epi8(static_cast<char>(c)));
}

// Returns the mask of the 32 bytes at p that equal c, in its low 32 bits.
inline std::uint64_t matchByte(const unsigned char* p, unsigned char c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(matchByteLanes(p, c)));
}

inline std::uint64_t maskSpaces(const unsigned char* p) {
  return matchSpaces(p) | matchSpaces(p + 32) << 32;
}

inline std::uint64_t maskMarkers(const unsigned char* p) {
  return matchByte(p, '#') | matchByte(p + 32, '#') << 32;
}

// Every whitespace byte is at most ' ', so the least of the bytes tells
// where none is: one operation a vector.
inline bool mayHoldSpaces(const unsigned char* p) {
  __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  for (unsigned i = 32; i < 256; i += 32) {
    least = _mm256_min_epu8(least, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
  }
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(least, _mm256_set1_epi8(' ')), least)) != 0;
}

template <int More = -1>
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  const unsigned moreCount = More < 0 ? n.moreCount : static_cast<unsigned>(More);
  ChunkBytes c;
  // The compares of the entry's bytes are joined as vectors and gathered
  // into a mask once, not once each.
  for (unsigned i = 0; i < 64; i += 32) {
    c.markers |= matchByte(p + i, '#') << i;
    __m256i entry = _mm256_and_si256(
        _mm256_and_si256(matchByteLanes(p + i, n.first), matchByteLanes(p + i + n.lastAt, n.last)),
        matchByteLanes(p + i + n.middleAt, n.middle));
    c.near |= !_mm256_testz_si256(entry, entry);
    for (unsigned m = 0; m < moreCount; ++m) {
      entry = _mm256_and_si256(entry, matchByteLanes(p + i + n.moreAt[m], n.more[m]));
    }
    c.entry |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(entry))} << i;
  }
  return c;
}

template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  __m256i any = _mm256_setzero_si256();
  for (unsigned i = 0; i < Bytes; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + n.lastAt));
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + n.middleAt));
    __m256i entry = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(n.first))),
                                     _mm256_cmpeq_epi8(w, _mm256_set1_epi8(static_cast<char>(n.last))));
    entry = _mm256_and_si256(entry, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(n.middle))));
    any = _mm256_or_si256(any, _mm256_or_si256(entry, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('#'))));
  }
  return !_mm256_testz_si256(any, any);
}

inline bool sameWideBytes(const unsigned char* a, const char* e, std::size_t n) {
  auto differ = [a, e](std::size_t i) {
    auto half = [a, e](std::size_t k) {
      return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + k)));
    };
    return _mm256_or_si256(half(i), half(i + 32));
  };
  __m256i diff = _mm256_or_si256(differ(0), differ(n - 64));
  for (std::size_t i = 64; i + 64 < n; i += 64) diff = _mm256_or_si256(diff, differ(i));
  return _mm256_testz_si256(diff, diff);
}
#include "scan/scan_kernel.inc"
}  // namespace avx2
E2V_TARGET_END

E2V_TARGET_BEGIN("avx512f,avx512bw,bmi,bmi2,popcnt")
namespace avx512 {
// Returns the mask of the 64 bytes at p that are whitespace.
inline __mmask64 matchSpaces(const unsigned char* p) {
  const __m512i table = _mm512_load_si512(spaceTable);
  __m512i v = _mm512_loadu_si512(p);
  return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, v), v);
}

inline std::uint64_t maskSpaces(const unsigned char* p) {
  return matchSpaces(p);
}

inline std::uint64_t maskMarkers(const unsigned char* p) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8('#'));
}

// Every whitespace byte is at most ' ', so the least of the bytes tells
// where none is: one operation a vector.
inline bool mayHoldSpaces(const unsigned char* p) {
  __m512i least = _mm512_loadu_si512(p);
  for (unsigned i = 64; i < 256; i += 64) least = _mm512_min_epu8(least, _mm512_loadu_si512(p + i));
  return _mm512_cmple_epu8_mask(least, _mm512_set1_epi8(' ')) != 0;
}

template <int More = -1>
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  const unsigned moreCount = More < 0 ? n.moreCount : static_cast<unsigned>(More);
  if constexpr (More >= 0) {
    // With the count known, each byte is compared on its own and the masks
    // joined after, so that the compares do not wait on one another.
    auto match = [p](unsigned at, unsigned char c) {
      return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + at), _mm512_set1_epi8(static_cast<char>(c)));
    };
    const __mmask64 entry = match(0, n.first) & match(n.lastAt, n.last) & match(n.middleAt, n.middle);
    __mmask64 more = ~__mmask64{0};
    for (unsigned m = 0; m < moreCount; ++m) more &= match(n.moreAt[m], n.more[m]);
    return {match(0, '#'), entry & more, entry != 0};
  }
  __m512i v = _mm512_loadu_si512(p);
  __mmask64 first = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(n.first)));
  __mmask64 entry = _mm512_mask_cmpeq_epi8_mask(first, _mm512_loadu_si512(p + n.lastAt),
                                                _mm512_set1_epi8(static_cast<char>(n.last)));
  entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + n.middleAt),
                                      _mm512_set1_epi8(static_cast<char>(n.middle)));
  const bool near = entry != 0;
  for (unsigned m = 0; m < moreCount; ++m) {
    entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + n.moreAt[m]),
                                        _mm512_set1_epi8(static_cast<char>(n.more[m])));
  }
  return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#')), entry, near};
}

template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  __mmask64 any = 0;
  for (unsigned i = 0; i < Bytes; i += 64) {
    __m512i v = _mm512_loadu_si512(p + i);
    __mmask64 entry = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(n.first)));
    entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + i + n.lastAt),
                                        _mm512_set1_epi8(static_cast<char>(n.last)));
    entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + i + n.middleAt),
                                        _mm512_set1_epi8(static_cast<char>(n.middle)));
    any |= entry | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#'));
  }
  return any != 0;
}

inline bool sameWideBytes(const unsigned char* a, const char* e, std::size_t n) {
  auto differ = [a, e](std::size_t i) {
    return _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(a + i), _mm512_loadu_si512(e + i));
  };
  __mmask64 diff = differ(0) | differ(n - 64);
  for (std::size_t i = 64; i + 64 < n; i += 64) diff |= differ(i);
  return diff == 0;
}
#include "scan/scan_kernel.inc"
}  // namespace avx512
E2V_TARGET_END
#endif

// ---- the token-head filter ----

// Fills in the token starts of every chunk of g, from p, and
// those of the tokens that pass the filter, without a branch per token.
__attribute__((always_inline)) inline void passGroupOf(const HeadFilter& filter, const unsigned char* p,
                                                      ChunkGroup& g) {
  std::uint64_t previousSpace = g.previousSpace;
  for (std::size_t j = 0; j < g.chunks; ++j, p += 64) {
    const std::uint64_t space = g.space[j];
    const std::uint64_t next = g.space[j + 1];
    std::uint64_t starts = maskTokenStarts(space, previousSpace);
    previousSpace = space >> 63;
    g.starts[j] = starts;
    std::uint64_t passed = 0;
    while (starts) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      // The whitespace from the token's start on, this chunk and the next,
      // as far as the hash looks: the token's first bytes end at its first
      // set bit.
      const std::uint64_t window = (space >> k) | (next << 1 << (63 - k)) | 0x100;
      const auto n = static_cast<std::size_t>(std::countr_zero(window));
      std::uint64_t head;
      std::memcpy(&head, p + k, 8);
      passed |= isInHeadFilter(filter, hashTokenHead(head & byteMasks.keep[n])) << k;
    }
    g.passed[j] = passed;
    g.passing |= std::uint64_t{passed != 0} << j;
  }
  g.previousSpace = previousSpace;
}

// passGroupOf for any processor.
void passGroupPlain(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g) {
  passGroupOf(filter, p, g);
}

#if defined(E2V_WIDE_KERNELS)
// passGroupOf with the bit instructions that the scanner's AVX2 and AVX-512
// loops require as well (population count, trailing zeros, shifts by a
// register without the count register), so it runs exactly where those
// loops are chosen.
E2V_TARGET_BEGIN("bmi,bmi2,popcnt")
void passGroupBits(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g) {
  passGroupOf(filter, p, g);
}
E2V_TARGET_END

E2V_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
// Fills in g as passGroupOf does, four tokens at a time with AVX2, for a
// group whose bytes and the 64 after it all lie in the region.  It runs only where the scanner's AVX2 or AVX-512 loops are
// chosen, so the processor and the system support AVX2.  The token's
// first bytes are cut at the first whitespace byte among them, found in
// the bytes themselves: inside the region that is where the whitespace
// masks cut them too.  Gathers are slow on many processors: the filter's
// words are loaded one by one.
void passGroupWide(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g) {
  // First the starts and their first bytes, with the integer units alone...
  std::uint64_t previousSpace = g.previousSpace;
  std::size_t total = 0;
  for (std::size_t j = 0; j < g.chunks; ++j) {
    const std::uint64_t space = g.space[j];
    std::uint64_t starts = maskTokenStarts(space, previousSpace);
    previousSpace = space >> 63;
    g.starts[j] = starts;
    g.passed[j] = 0;
    g.before[j] = static_cast<std::uint16_t>(total);
    const auto count = static_cast<std::size_t>(std::popcount(starts));
    // Four at a time without a test per start: the slots past a chunk's
    // last are overwritten by the next chunk's (a start past the last
    // reads the next chunk's first bytes).
    std::uint64_t* heads = g.heads + total;
    const unsigned char* chunk = p + 64 * j;
    std::size_t i = 0;
    do {
      for (std::size_t m = 0; m < 4; ++m, starts &= starts - 1)
        std::memcpy(&heads[i + m], chunk + std::countr_zero(starts), 8);
      i += 4;
    } while (starts);
    total += count;
  }
  g.before[g.chunks] = static_cast<std::uint16_t>(total);
  g.previousSpace = previousSpace;
  // The last four read may run past the starts: what they find is dropped.
  for (std::size_t i = 0; i < 4; ++i) g.heads[total + i] = 0;

  // ...then the filter, with the vector units but for its loads.
  // A byte is whitespace exactly when looking its low four bits up in the
  // kernels' table gives the byte itself.
  const __m256i spaces = _mm256_load_si256(reinterpret_cast<const __m256i*>(spaceTable));
  const __m256i allOnes = _mm256_set1_epi64x(-1);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i low6 = _mm256_set1_epi64x(63);
  const __m256i factorLow = _mm256_set1_epi64x(0x7F4A7C15);
  const __m256i factorHigh = _mm256_set1_epi64x(0x9E3779B9);
  const __m128i wordShift = _mm_cvtsi32_si128(static_cast<int>(filter.shift));
  const __m128i firstShift = _mm_cvtsi32_si128(static_cast<int>(filter.shift - 6));
  const __m128i secondShift = _mm_cvtsi32_si128(static_cast<int>(filter.shift - 12));
  for (std::size_t t = 0; t < total; t += 4) {
    __m256i head = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.heads + t));
    // Whitespace bytes are all ones: the bits below the lowest of them are
    // the bytes before it (all of them when there is none).
    const __m256i space = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, head), head);
    head = _mm256_and_si256(head, _mm256_andnot_si256(space, _mm256_add_epi64(space, allOnes)));
    // filterHashOf: the 64-bit product from three 32-bit ones.
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(head, 32), factorLow),
                                           _mm256_mul_epu32(head, factorHigh));
    const __m256i hash = _mm256_add_epi64(_mm256_mul_epu32(head, factorLow), _mm256_slli_epi64(cross, 32));
    const __m256i bits = _mm256_or_si256(
        _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srl_epi64(hash, firstShift), low6)),
        _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srl_epi64(hash, secondShift), low6)));
    alignas(32) std::uint64_t word[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(word), _mm256_srl_epi64(hash, wordShift));
    const std::uint64_t* f = filter.words;
    const __m256i words = _mm256_set_epi64x(static_cast<long long>(f[word[3]]), static_cast<long long>(f[word[2]]),
                                            static_cast<long long>(f[word[1]]), static_cast<long long>(f[word[0]]));
    auto passing = static_cast<unsigned>(_mm256_movemask_pd(
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_andnot_si256(words, bits), _mm256_setzero_si256()))));
    // Few tokens pass: a branch taken seldom.
    if (passing) {
      if (total - t < 4) passing &= (1u << (total - t)) - 1;
      for (; passing; passing &= passing - 1) {
        // The chunk of the start, and which of its starts it is.
        const std::size_t nth = t + static_cast<std::size_t>(std::countr_zero(passing));
        std::size_t j = 0;
        while (g.before[j + 1] <= nth) ++j;
        g.passed[j] |= _pdep_u64(std::uint64_t{1} << (nth - g.before[j]), g.starts[j]);
        g.passing |= std::uint64_t{1} << j;
      }
    }
  }
}
E2V_TARGET_END

#endif

// The filter's loops for each kernel, as the kernel table holds them.
void passHeadsPortable(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g, bool) {
  passGroupPlain(filter, p, g);
}
#if defined(E2V_WIDE_KERNELS)
void passHeadsWide(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g, bool whole) {
  if (whole) {
    passGroupWide(filter, p, g);
  } else {
    passGroupBits(filter, p, g);
  }
}
#endif

#if defined(E2V_WIDE_KERNELS)
// Reads the register of state components that the operating system saves
// on a context switch; returns its low 32 bits.
unsigned readEnabledStates() {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}
#endif

// Tells the fastest kernel that the processor and the operating system
// support; returns its id.
int findFastestKernel() {
#if defined(E2V_WIDE_KERNELS)
  // The processor's own feature bits say what it can do, and XCR0 whether
  // the operating system saves the registers those instructions use: the
  // YMM halves for AVX2, and the opmask and upper ZMM state for AVX-512.
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return scanSse2;
  bool popcnt = c & (1u << 23);
  bool osxsave = c & (1u << 27);
  if (!osxsave || !popcnt || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return scanSse2;
  bool bits = (b & (1u << 3)) && (b & (1u << 8));  // BMI1 and BMI2
  bool avx2 = b & (1u << 5);
  bool avx512 = (b & (1u << 16)) && (b & (1u << 30));  // AVX-512F and AVX-512BW
  unsigned states = readEnabledStates();
  bool ymmSaved = (states & 0x6) == 0x6;
  bool zmmSaved = (states & 0xe6) == 0xe6;
  if (bits && avx512 && zmmSaved) return scanAvx512;
  if (bits && avx2 && ymmSaved) return scanAvx2;
#endif
#if defined(__SSE2__) || defined(E2V_NEON_KERNEL)
  return scanSse2;
#else
  return scanPortable;
#endif
}

// Returns the inner loops of the given kernel, or of the fastest below it
// that is built here.
ScanKernel selectKernel([[maybe_unused]] int kernel) {
#if defined(E2V_WIDE_KERNELS)
  if (kernel >= scanAvx512) {
    return {scanAvx512, avx512::countRegionTokens, avx512::scanLookupRegion, avx512::findFirstOf, avx512::findLastOf,
            avx512::maskChunks, passHeadsWide};
  }
  if (kernel == scanAvx2) {
    return {scanAvx2, avx2::countRegionTokens, avx2::scanLookupRegion, avx2::findFirstOf, avx2::findLastOf,
            avx2::maskChunks, passHeadsWide};
  }
#endif
#if defined(__SSE2__)
  if (kernel >= scanSse2) {
    return {scanSse2, sse2::countRegionTokens, sse2::scanLookupRegion, sse2::findFirstOf, sse2::findLastOf,
            sse2::maskChunks, passHeadsPortable};
  }
#endif
#if defined(E2V_NEON_KERNEL)
  if (kernel >= scanSse2) {
    return {scanSse2, neon::countRegionTokens, neon::scanLookupRegion, neon::findFirstOf, neon::findLastOf,
            neon::maskChunks, passHeadsPortable};
  }
#endif
  (void)kernel;  // only the portable loops exist on some processors
  return {scanPortable, portable::countRegionTokens, portable::scanLookupRegion, portable::findFirstOf, portable::findLastOf,
            portable::maskChunks, passHeadsPortable};
}

// The inner loops in use, the fastest this processor supports unless chosen otherwise.
ScanKernel& getKernel() {
  static ScanKernel kernel = selectKernel(findFastestKernel());
  return kernel;
}

}  // namespace

int useScanKernel(int kernel) {
  // cpuid is slow inside a virtual machine: ask the processor once.
  static const int fastest = findFastestKernel();
  getKernel() = selectKernel(kernel < fastest ? kernel : fastest);
  return getKernel().id;
}

int scanKernelInUse() { return getKernel().id; }

const char* describeScanKernel(int kernel) {
  switch (kernel) {
    case scanPortable:
      return "portable";
    case scanSse2:
      return "sse2";
    case scanAvx2:
      return "avx2";
    case scanAvx512:
      return "avx512";
  }
  return "unknown";
}

void maskSpaceChunks(const unsigned char* p, std::size_t chunks, std::uint64_t* masks) {
  getKernel().maskChunks(p, chunks, masks);
}

std::int64_t countTokenStarts(const unsigned char* b, std::size_t from, std::size_t to) {
  return getKernel().countRegion(b, from, to);
}

std::size_t findFirstByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space) {
  return getKernel().findFirst(b, from, to, space);
}

std::size_t findLastByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space) {
  return getKernel().findLast(b, from, to, space);
}

void passTokenHeads(const HeadFilter& filter, const unsigned char* p, ChunkGroup& g, bool whole) {
  getKernel().passHeads(filter, p, g, whole);
}

bool scanEntryRegion(Lookup& look, std::size_t from, std::size_t to) {
  return getKernel().scanRegion(look, from, to);
}

void prepareNeedles(Lookup& look) {
  std::string_view entry = look.entry;
  look.canMatch = !entry.empty();
  for (unsigned char c : entry) look.canMatch = look.canMatch && !isTokenSpace(c);
  if (!look.canMatch) return;
  // The tested bytes are the first, the last (in a longer entry the one
  // before endTestedLength) and one in the middle; whitespace is tested
  // after the last when the entry is short enough for one chunk.
  const bool isShort = entry.size() <= endTestedLength;
  Needles& n = look.needles;
  n.lastAt = static_cast<unsigned>(isShort ? entry.size() - 1 : endTestedLength - 1);
  n.middleAt = n.lastAt / 2;
  n.first = static_cast<unsigned char>(entry[0]);
  n.last = static_cast<unsigned char>(entry[n.lastAt]);
  n.middle = static_cast<unsigned char>(entry[n.middleAt]);
  n.endAt = isShort ? static_cast<unsigned>(entry.size()) : 1;
  // The further bytes are spread over the entry's first moreBytesReach bytes.
  // A long entry has none: its first bytes are compared whole.
  const std::size_t reach = std::min(entry.size(), moreBytesReach);
  for (std::size_t j = 0; isShort && j < moreBytesCount && reach > 1; ++j) {
    const auto at = static_cast<unsigned>(1 + j * (reach - 1) / moreBytesCount);
    if (at == n.lastAt || at == n.middleAt || (n.moreCount > 0 && n.moreAt[n.moreCount - 1] == at)) continue;
    n.moreAt[n.moreCount] = at;
    n.more[n.moreCount] = static_cast<unsigned char>(entry[at]);
    ++n.moreCount;
  }
  n.entryBits = ~std::uint64_t{0};
  n.noEndBits = isShort ? 0 : ~std::uint64_t{0};
  n.wideLength = isShort ? 0 : static_cast<unsigned>(std::min(entry.size(), wideCompareLength));
}
