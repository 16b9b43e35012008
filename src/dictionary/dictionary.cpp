#include "dictionary/dictionary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "dictionary/region_walk.h"
#include "dictionary/target_region.h"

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

// What a lookup computes is the plain loop of referenceLookUp in
// tests/support/reference_lookup.cpp, which the tests hold every kernel to:
//
//   bound = max(tokenCount, tokens the file holds now);  scanIndex = 0;
//   if (bound > 0) for (;;) {
//     stream >> token;
//     if (token == "#") { stream >> category; stream >> token; }
//     if (token == entry) break;
//     if (++scanIndex >= bound) break;
//   }
//   stream >> token;  // the result; category "#end" means not found
//
// Here the file is read a block at a time and scanned 64 bytes (a chunk) at
// a time.  For each chunk one bit per byte says whether it is whitespace;
// token starts follow from those bits.  A quick test over 128 bytes asks
// whether any byte there is '#' or the entry's first byte with two more of
// its bytes in place; where none is, the tokens are plain items and only
// counted with a popcount.  Elsewhere the exact test follows (further bytes
// of the entry, whitespace after a '#' and where the entry ends), and the
// tokens that pass it are visited one by one.

// Byte matches in one chunk, before whitespace is taken into account.
struct ChunkBytes {
  std::uint64_t markers = 0;  // header marker ('#') bytes
  std::uint64_t entry = 0;  // the entry's first byte, with its other tested bytes in place
};

// What the chunk scan looks for.
struct Needles {
  unsigned char first = 0;          // the entry's first byte
  unsigned char second = 0;         // the entry's byte at secondAt
  unsigned char third = 0;          // the entry's byte at thirdAt
  unsigned secondAt = 0;            // offset of the second tested byte, below 63
  unsigned thirdAt = 0;             // offset of the third tested byte, below 63
  // Further bytes tested where the first three pass, so that near misses
  // of the entry are seldom visited one by one.
  unsigned moreCount = 0;             // how many
  unsigned char more[8] = {};         // the bytes
  unsigned moreAt[8] = {};            // their offsets, below 150
  unsigned endAt = 1;               // the entry's length when at most 63: whitespace is tested there
  // For an entry longer than 63 bytes, how many of its first bytes are
  // compared at once at every start that passes the tested bytes, before
  // the token is visited; 0 for a shorter entry.
  unsigned wideLength = 0;
  std::uint64_t entryBits = 0;      // all ones when the entry can match a token at all, else 0
  std::uint64_t noEndBits = ~std::uint64_t{0};  // all ones when the entry's end is not tested
};

// What a lookup's scan expects of its next token.
enum ScanState {
  expectItem,       // an iteration's first token: a header marker or a compared item
  expectCategory,   // the category name after a header marker
  expectHeaderItem  // the item after a category name: compared, never a header
};

// The state of one lookup's scan.
struct Lookup {
  std::string_view entry;       // the term looked for
  bool canMatch = false;        // entry could equal a token at all
  Needles needles;              // what the chunk masks look for
  ScanState state = expectItem;  // what the next token is to the scan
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

// Tells which bytes of a chunk lie before limit bytes; returns the mask.

// What a kernel's visit of one chunk found.
enum ChunkOutcome {
  chunkPlain,       // no token there agreed with the entry in its tested bytes
  chunkCandidates,  // some did, and none was the entry
  chunkMatched      // the scan stopped at the entry there
};

// The inner loops of one kernel.
struct ScanKernel {
  int id;  // scanPortable, scanSse2, scanAvx2 or scanAvx512
  std::int64_t (*countRegion)(const unsigned char*, std::size_t, std::size_t);
  bool (*scanRegion)(Lookup&, std::size_t, std::size_t);
  std::size_t (*findFirst)(const unsigned char*, std::size_t, std::size_t, bool);
  std::size_t (*findLast)(const unsigned char*, std::size_t, std::size_t, bool);
  void (*maskChunks)(const unsigned char*, std::size_t, std::uint64_t*);
};

// Tells the inner loops in use; returns them.
ScanKernel& getKernel();

// Copies a category name met in the buffer into category; returns nothing.
// Only the last one of a region matters, so the copy waits for the region's end.
void keepCategory(Lookup& look, const unsigned char* b) {
  if (!look.categoryPending) return;
  std::size_t e = getKernel().findFirst(b, look.categoryAt, dictionaryStream.end, true);
  look.category.assign(reinterpret_cast<const char*>(b) + look.categoryAt, e - look.categoryAt);
  look.categoryRead = true;
  look.categoryInFile = false;
  look.categoryPending = false;
}

// Loads the bytes at p as a word of type T; returns it.
template <class T>
inline T loadBytes(const void* p) {
  T w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Tells whether the n bytes at a equal those at e; returns the answer.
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

// Tells whether the token at b[at] is exactly the entry; returns the answer.
inline bool isEntryAt(const Lookup& look, const unsigned char* b, std::size_t at, std::size_t to) {
  std::size_t n = look.entry.size();
  return at + n <= to && isTokenSpace(b[at + n]) && sameBytes(b + at, look.entry.data(), n);
}

// Ends the scan at the token equal to the entry at b[at]; returns true.
bool stopAt(Lookup& look, const unsigned char* b, std::size_t at) {
  keepCategory(look, b);
  look.token.assign(look.entry);
  look.tokenRead = true;
  dictionaryStream.pos = at + look.entry.size();
  return true;
}

// Steps the scan over one token at b[at]; returns true when the scan stops there.
bool stepToken(Lookup& look, const unsigned char* b, std::size_t at, std::size_t to) {
  switch (look.state) {
    case expectCategory:
      look.categoryAt = at;
      look.categoryPending = true;
      look.state = expectHeaderItem;
      return false;
    case expectItem:
      if (b[at] == '#' && isTokenSpace(b[at + 1])) {
        look.state = expectCategory;
        ++look.headers;
        return false;
      }
      break;
    case expectHeaderItem:
      look.state = expectItem;
      break;
  }
  if (look.canMatch && isEntryAt(look, b, at, to)) return stopAt(look, b, at);
  ++scanIndex;
  return false;
}

// The scanner's inner loops come in one copy per instruction set: a
// portable one working on 64-bit words, one for SSE2 (every x86-64
// processor) or ASIMD (every aarch64 processor), and copies for AVX2 and
// AVX-512 that are chosen at run time when the processor has them.  Each
// copy defines the small primitives maskSpaces(p), hasCandidates<bytes>(p,
// needles) and matchChunk(p, needles) for the 64 bytes at p (or as many as
// given; the bytes after them are readable thanks to the buffer's slack),
// and includes the shared loops of scan_kernel.inc.
namespace portable {
// Eight bytes at a time in a 64-bit word: each test leaves the high bit of
// every byte that passes it, and those bits are then gathered into a mask.
constexpr std::uint64_t lowBits = 0x0101010101010101;   // 1 in every byte

// Loads the eight bytes at p, the first in the lowest bits; returns them.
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

// Gathers the high bits of the bytes of w into the low eight bits; returns them.
inline std::uint64_t gatherMarks(std::uint64_t marks) {
  return ((marks >> 7) * 0x0102040810204080) >> 56;
}

// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t maskSpaces(const unsigned char* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 64; i += 8) m |= gatherMarks(markSpaceBytes(loadWord(p + i))) << i;
  return m;
}

// Marks the bytes of the word at p + i that equal c; returns the marks.
inline std::uint64_t markByte(const unsigned char* p, unsigned i, unsigned char c) {
  return markZeroBytes(loadWord(p + i) ^ (c * lowBits));
}

// Computes which of the 64 bytes at p are '#'; returns the mask.
inline std::uint64_t maskMarkers(const unsigned char* p) {
  std::uint64_t m = 0;
  for (unsigned i = 0; i < 64; i += 8) m |= gatherMarks(markByte(p, i, '#')) << i;
  return m;
}

// Tells whether any of the Bytes bytes at p (64 or 128) is '#' or the
// entry's first byte with its other tested bytes in place; returns the answer.
template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  std::uint64_t marks = 0;
  for (unsigned i = 0; i < Bytes; i += 8) {
    marks |= markByte(p, i, '#') | (markByte(p, i, n.first) & markByte(p + n.secondAt, i, n.second) &
                                    markByte(p + n.thirdAt, i, n.third));
  }
  return marks != 0;
}

// Computes which of the 64 bytes at p are '#', and where the entry's three
// tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 8) {
    std::uint64_t entry = markByte(p, i, n.first) & markByte(p + n.secondAt, i, n.second) &
                          markByte(p + n.thirdAt, i, n.third);
    for (unsigned m = 0; m < n.moreCount; ++m) entry &= markByte(p + n.moreAt[m], i, n.more[m]);
    c.markers |= gatherMarks(markByte(p, i, '#')) << i;
    c.entry |= gatherMarks(entry) << i;
  }
  return c;
}
// Tells whether the n bytes at a (n at least 64) equal those at e, reading
// them all in words without stopping at the first difference; returns the answer.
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
#include "dictionary/scan_kernel.inc"
}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {
// Tells which of the 16 bytes at p are whitespace; returns a 16-bit mask.
inline std::uint64_t matchSpaces(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  // Tab to carriage return are 9..13: v - 9, taken unsigned, is at most 4.
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(9));
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(4)), d);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
}

// Tells which of the 16 bytes at p equal c; returns a 16-bit mask.
inline std::uint64_t matchByte(const unsigned char* p, unsigned char c) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)))));
}

// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t maskSpaces(const unsigned char* p) {
  return matchSpaces(p) | matchSpaces(p + 16) << 16 | matchSpaces(p + 32) << 32 | matchSpaces(p + 48) << 48;
}

// Computes which of the 64 bytes at p are '#'; returns the mask.
inline std::uint64_t maskMarkers(const unsigned char* p) {
  return matchByte(p, '#') | matchByte(p + 16, '#') << 16 | matchByte(p + 32, '#') << 32 |
         matchByte(p + 48, '#') << 48;
}

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 16) {
    c.markers |= matchByte(p + i, '#') << i;
    std::uint64_t entry = matchByte(p + i, n.first) & matchByte(p + i + n.secondAt, n.second) &
                          matchByte(p + i + n.thirdAt, n.third);
    for (unsigned m = 0; m < n.moreCount; ++m) entry &= matchByte(p + i + n.moreAt[m], n.more[m]);
    c.entry |= entry << i;
  }
  return c;
}

// Tells whether any of the Bytes bytes at p (64 or 128) is '#' or the
// entry's first byte with its other tested bytes in place; returns the answer.
template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  __m128i any = _mm_setzero_si128();
  for (unsigned i = 0; i < Bytes; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n.secondAt));
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n.thirdAt));
    __m128i entry = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(n.first))),
                                  _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(n.second))));
    entry = _mm_and_si128(entry, _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(n.third))));
    any = _mm_or_si128(any, _mm_or_si128(entry, _mm_cmpeq_epi8(v, _mm_set1_epi8('#'))));
  }
  return _mm_movemask_epi8(any) != 0;
}

// Tells whether the n bytes at a (n at least 64) equal those at e, reading
// them all without stopping at the first difference; returns the answer.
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
#include "dictionary/scan_kernel.inc"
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

// Gathers four vectors of 0 or 0xff lanes into a mask, bit i for byte i; returns it.
inline std::uint64_t gatherLanes(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
  uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
  uint8x16_t abcd = vpaddq_u8(ab, cd);
  abcd = vpaddq_u8(abcd, abcd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(abcd), 0);
}

// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t maskSpaces(const unsigned char* p) {
  return gatherLanes(matchSpaceLanes(p), matchSpaceLanes(p + 16), matchSpaceLanes(p + 32), matchSpaceLanes(p + 48));
}

// Computes which of the 64 bytes at p are '#'; returns the mask.
inline std::uint64_t maskMarkers(const unsigned char* p) {
  return gatherLanes(matchByteLanes(p, '#'), matchByteLanes(p + 16, '#'), matchByteLanes(p + 32, '#'),
                     matchByteLanes(p + 48, '#'));
}

// Tells which of the 16 bytes at p are the entry's first byte with its other
// tested bytes in place (some or all of them); returns 0xff in each.
inline uint8x16_t matchEntryLanes(const unsigned char* p, const Needles& n, bool all) {
  uint8x16_t entry = vandq_u8(vandq_u8(matchByteLanes(p, n.first), matchByteLanes(p + n.secondAt, n.second)),
                              matchByteLanes(p + n.thirdAt, n.third));
  if (all) {
    for (unsigned m = 0; m < n.moreCount; ++m) entry = vandq_u8(entry, matchByteLanes(p + n.moreAt[m], n.more[m]));
  }
  return entry;
}

// Computes which of the 64 bytes at p are '#', and where the entry's tested
// bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  c.markers = maskMarkers(p);
  c.entry = gatherLanes(matchEntryLanes(p, n, true), matchEntryLanes(p + 16, n, true),
                        matchEntryLanes(p + 32, n, true), matchEntryLanes(p + 48, n, true));
  return c;
}

// Tells whether any of the Bytes bytes at p (64 or 128) is '#' or the
// entry's first byte with its other tested bytes in place; returns the answer.
template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  uint8x16_t any = vdupq_n_u8(0);
  for (unsigned i = 0; i < Bytes; i += 16) {
    any = vorrq_u8(any, vorrq_u8(matchByteLanes(p + i, '#'), matchEntryLanes(p + i, n, false)));
  }
  return vmaxvq_u8(any) != 0;
}

// Tells whether the n bytes at a (n at least 64) equal those at e, reading
// them all without stopping at the first difference; returns the answer.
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
#include "dictionary/scan_kernel.inc"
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
// Tells which of the 32 bytes at p are whitespace; returns a 32-bit mask.
inline std::uint64_t matchSpaces(const unsigned char* p) {
  const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(spaceTable));
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v)));
}

// Tells which of the 32 bytes at p equal c; returns a 32-bit mask.
inline std::uint64_t matchByte(const unsigned char* p, unsigned char c) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(c)))));
}

// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t maskSpaces(const unsigned char* p) {
  return matchSpaces(p) | matchSpaces(p + 32) << 32;
}

// Computes which of the 64 bytes at p are '#'; returns the mask.
inline std::uint64_t maskMarkers(const unsigned char* p) {
  return matchByte(p, '#') | matchByte(p + 32, '#') << 32;
}

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 32) {
    c.markers |= matchByte(p + i, '#') << i;
    std::uint64_t entry = matchByte(p + i, n.first) & matchByte(p + i + n.secondAt, n.second) &
                          matchByte(p + i + n.thirdAt, n.third);
    for (unsigned m = 0; m < n.moreCount; ++m) entry &= matchByte(p + i + n.moreAt[m], n.more[m]);
    c.entry |= entry << i;
  }
  return c;
}

// Tells whether any of the Bytes bytes at p (64 or 128) is '#' or the
// entry's first byte with its other tested bytes in place; returns the answer.
template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  __m256i any = _mm256_setzero_si256();
  for (unsigned i = 0; i < Bytes; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + n.secondAt));
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + n.thirdAt));
    __m256i entry = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(n.first))),
                                     _mm256_cmpeq_epi8(w, _mm256_set1_epi8(static_cast<char>(n.second))));
    entry = _mm256_and_si256(entry, _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(n.third))));
    any = _mm256_or_si256(any, _mm256_or_si256(entry, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('#'))));
  }
  return !_mm256_testz_si256(any, any);
}

// Tells whether the n bytes at a (n at least 64) equal those at e, reading
// them all without stopping at the first difference; returns the answer.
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
#include "dictionary/scan_kernel.inc"
}  // namespace avx2
E2V_TARGET_END

E2V_TARGET_BEGIN("avx512f,avx512bw,bmi,bmi2,popcnt")
namespace avx512 {
// Tells which of the 64 bytes at p are whitespace; returns the mask.
inline __mmask64 matchSpaces(const unsigned char* p) {
  const __m512i table = _mm512_load_si512(spaceTable);
  __m512i v = _mm512_loadu_si512(p);
  return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(table, v), v);
}

// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t maskSpaces(const unsigned char* p) {
  return matchSpaces(p);
}

// Computes which of the 64 bytes at p are '#'; returns the mask.
inline std::uint64_t maskMarkers(const unsigned char* p) {
  return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8('#'));
}

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  __m512i v = _mm512_loadu_si512(p);
  __mmask64 first = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(n.first)));
  __mmask64 entry = _mm512_mask_cmpeq_epi8_mask(first, _mm512_loadu_si512(p + n.secondAt),
                                                _mm512_set1_epi8(static_cast<char>(n.second)));
  entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + n.thirdAt),
                                      _mm512_set1_epi8(static_cast<char>(n.third)));
  for (unsigned m = 0; m < n.moreCount; ++m) {
    entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + n.moreAt[m]),
                                        _mm512_set1_epi8(static_cast<char>(n.more[m])));
  }
  return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#')), entry};
}

// Tells whether any of the Bytes bytes at p (64 or 128) is '#' or the
// entry's first byte with its other tested bytes in place; returns the answer.
template <unsigned Bytes>
inline bool hasCandidates(const unsigned char* p, const Needles& n) {
  __mmask64 any = 0;
  for (unsigned i = 0; i < Bytes; i += 64) {
    __m512i v = _mm512_loadu_si512(p + i);
    __mmask64 entry = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(n.first)));
    entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + i + n.secondAt),
                                        _mm512_set1_epi8(static_cast<char>(n.second)));
    entry = _mm512_mask_cmpeq_epi8_mask(entry, _mm512_loadu_si512(p + i + n.thirdAt),
                                        _mm512_set1_epi8(static_cast<char>(n.third)));
    any |= entry | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#'));
  }
  return any != 0;
}

// Tells whether the n bytes at a (n at least 64) equal those at e, reading
// them all without stopping at the first difference; returns the answer.
inline bool sameWideBytes(const unsigned char* a, const char* e, std::size_t n) {
  auto differ = [a, e](std::size_t i) {
    return _mm512_cmpneq_epi8_mask(_mm512_loadu_si512(a + i), _mm512_loadu_si512(e + i));
  };
  __mmask64 diff = differ(0) | differ(n - 64);
  for (std::size_t i = 64; i + 64 < n; i += 64) diff |= differ(i);
  return diff == 0;
}
#include "dictionary/scan_kernel.inc"
}  // namespace avx512
E2V_TARGET_END
#endif

// What a count does with the regions and the long tokens of the file.
struct CountVisitor {
  std::int64_t count = 0;  // tokens seen

  // Counts the tokens of a region; returns false: a count never stops.
  bool onRegion(std::size_t from, std::size_t to) {
    count += getKernel().countRegion(dictionaryStream.buffer, from, to);
    return false;
  }
  // Takes a piece of a long token; returns nothing.
  void onLongPiece(const unsigned char*, std::size_t, std::uint64_t) {}
  // Counts a long token; returns false.
  bool onLongToken(const TokenPlace&) {
    ++count;
    return false;
  }
};

// What a lookup does with the regions and the long tokens of the file.
struct LookupVisitor {
  Lookup& look;

  // Scans a region; returns true when the scan stopped at a match in it.
  bool onRegion(std::size_t from, std::size_t to) {
    return getKernel().scanRegion(look, from, to);
  }
  // Compares the n bytes at p, at offset at of a long token, with the entry; returns nothing.
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) {
    if (look.state == expectCategory) return;
    if (at == 0) look.longMatches = look.canMatch;
    look.longMatches = look.longMatches && at + n <= look.entry.size() &&
                       std::memcmp(p, look.entry.data() + at, n) == 0;
  }
  // Steps the scan over a long token; returns true when the scan stops there.
  bool onLongToken(const TokenPlace& place) {
    switch (look.state) {
      case expectCategory:
        look.categoryPlace = place;
        look.categoryInFile = true;
        look.categoryRead = true;
        look.state = expectHeaderItem;
        return false;
      case expectItem:
        break;  // a token this long is never the header marker
      case expectHeaderItem:
        look.state = expectItem;
        break;
    }
    if (look.longMatches && place.length == look.entry.size()) {
      look.token.assign(look.entry);
      look.tokenRead = true;
      return true;
    }
    ++scanIndex;
    return false;
  }
};

// Finds the next token from the stream's position, leaving the stream after
// it; returns readToken with its place, readAtEnd, readFailed, or
// walkInterrupted when scanStopRequested was set.
int findNextToken(TokenPlace& place) {
  TokenReader& r = dictionaryStream;
  const ScanKernel& k = getKernel();
  for (;;) {
    r.pos = k.findFirst(r.buffer, r.pos, r.end, false);
    if (r.pos < r.end) break;
    if (r.atEnd) return r.failed ? readFailed : readAtEnd;
    if (scanStopRequested) return walkInterrupted;
    r.refillEmpty();
    if (r.failed) return readFailed;
  }
  place = {r.offsetOf(r.pos), 0};
  std::size_t start = r.pos;  // where the part of the token in the buffer begins
  for (;;) {
    std::size_t stop = k.findFirst(r.buffer, r.pos, r.end, true);
    if (stop < r.end || r.atEnd) {
      place.length += stop - start;
      r.pos = stop;
      return r.failed ? readFailed : readToken;
    }
    if (scanStopRequested) return walkInterrupted;
    std::size_t partial = r.end - start;
    if (place.length == 0 && partial <= tokenCarryLimit) {
      // Short: carried into the next block, where readAt finds it whole.
      r.pos = start;
      r.refill();
      start = r.pos;
      r.pos = start + partial;
    } else {
      place.length += partial;
      r.refillEmpty();
      start = r.pos;
    }
    if (r.failed) return readFailed;
  }
}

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

// Finds the inner loops of the given kernel, or of the fastest below it that
// is built here; returns them.
ScanKernel selectKernel([[maybe_unused]] int kernel) {
#if defined(E2V_WIDE_KERNELS)
  if (kernel >= scanAvx512) {
    return {scanAvx512, avx512::countRegionTokens, avx512::scanLookupRegion, avx512::findFirstOf, avx512::findLastOf,
            avx512::maskChunks};
  }
  if (kernel == scanAvx2) {
    return {scanAvx2, avx2::countRegionTokens, avx2::scanLookupRegion, avx2::findFirstOf, avx2::findLastOf,
            avx2::maskChunks};
  }
#endif
#if defined(__SSE2__)
  if (kernel >= scanSse2) {
    return {scanSse2, sse2::countRegionTokens, sse2::scanLookupRegion, sse2::findFirstOf, sse2::findLastOf,
            sse2::maskChunks};
  }
#endif
#if defined(E2V_NEON_KERNEL)
  if (kernel >= scanSse2) {
    return {scanSse2, neon::countRegionTokens, neon::scanLookupRegion, neon::findFirstOf, neon::findLastOf,
            neon::maskChunks};
  }
#endif
  (void)kernel;  // only the portable loops exist on some processors
  return {scanPortable, portable::countRegionTokens, portable::scanLookupRegion, portable::findFirstOf, portable::findLastOf,
            portable::maskChunks};
}

// The inner loops in use, the fastest this processor supports unless chosen otherwise.
ScanKernel& getKernel() {
  static ScanKernel kernel = selectKernel(findFastestKernel());
  return kernel;
}

// Counts the tokens from the open stream's position to the end of the file
// into count; returns walkAtEnd, walkFailed, or walkInterrupted when
// scanStopRequested was set.  scan ends with the place of the last token
// seen.
int countRemaining(RegionScan& scan, std::int64_t& count) {
  CountVisitor visitor;
  int rc = walkRegions(dictionaryStream, scan, visitor);
  count += visitor.count;
  return rc;
}

// Prepares what the chunk masks look for; returns nothing.
void prepareNeedles(Lookup& look) {
  std::string_view entry = look.entry;
  look.canMatch = !entry.empty();
  for (unsigned char c : entry) look.canMatch = look.canMatch && !isTokenSpace(c);
  if (!look.canMatch) return;
  // The tested bytes are the first, the last (or the 63rd in a longer
  // entry) and one in the middle; whitespace is tested after the last when
  // the entry is short enough for one chunk.
  Needles& n = look.needles;
  n.secondAt = static_cast<unsigned>(entry.size() <= 63 ? entry.size() - 1 : 62);
  n.thirdAt = n.secondAt / 2;
  n.first = static_cast<unsigned char>(entry[0]);
  n.second = static_cast<unsigned char>(entry[n.secondAt]);
  n.third = static_cast<unsigned char>(entry[n.thirdAt]);
  n.endAt = entry.size() <= 63 ? static_cast<unsigned>(entry.size()) : 1;
  // The further bytes are spread over the entry's first 150 bytes, the most
  // that the buffer's slack lets a chunk test ahead.
  const std::size_t reach = std::min<std::size_t>(entry.size(), 150);
  const std::size_t room = entry.size() <= 63 ? std::size(n.more) : 0;
  for (std::size_t j = 0; j < room && reach > 1; ++j) {
    const auto at = static_cast<unsigned>(1 + j * (reach - 1) / room);
    if (at == n.secondAt || at == n.thirdAt || (n.moreCount > 0 && n.moreAt[n.moreCount - 1] == at)) continue;
    n.moreAt[n.moreCount] = at;
    n.more[n.moreCount] = static_cast<unsigned char>(entry[at]);
    ++n.moreCount;
  }
  n.entryBits = ~std::uint64_t{0};
  n.noEndBits = entry.size() <= 63 ? 0 : ~std::uint64_t{0};
  // A start lies before the region's end, and the slack after the data
  // lets a chunk's scan read 256 bytes past it: 191 bytes and the byte
  // after them stay within.
  n.wideLength = entry.size() <= 63 ? 0 : static_cast<unsigned>(std::min<std::size_t>(entry.size(), 191));
}

}  // namespace

int countTokens(const char* path) {
  if (dictionaryStream.open(path) != 0) return -1;
  std::int64_t count = 0;
  RegionScan scan;
  int rc = countRemaining(scan, count);
  // The count read every token in turn: the last one stays in token.
  std::string last;
  if (rc == walkAtEnd && scan.sawToken && dictionaryStream.readAt(scan.last.offset, scan.last.length, last) != 0)
    rc = walkFailed;
  dictionaryStream.close();
  if (rc < 0) return -1;
  tokenCount += count;
  if (scan.sawToken) token.swap(last);
  return 0;
}

// The scan is defined by the plain loop of referenceLookUp in
// tests/support/reference_lookup.cpp: at most "bound" iterations, each
// reading a token, or three when it meets a header marker, and stopping at
// the first token equal to the entry; bound is the larger of tokenCount and
// the tokens the file holds now.  An iteration reads at least one token, so
// that bound is never reached before the end of the file: the scan here
// simply runs to a match or to the end, and settles the iterations that the
// loop would spend past the end (they all compare the last token read) once
// it gets there.
int lookUpEntry(const char* path, std::string_view entry) {
  if (dictionaryStream.open(path) != 0) return lookupFailed;
  Lookup look;
  look.entry = entry;
  prepareNeedles(look);
  const std::int64_t scanIndexBefore = scanIndex;
  const std::int64_t counted = tokenCount;
  std::int64_t newCount = counted;
  auto giveUp = [&](int rc) {
    scanIndex = scanIndexBefore;
    return rc == walkInterrupted ? lookupInterrupted : lookupFailed;
  };
  scanIndex = 0;
  RegionScan scan;
  LookupVisitor visitor{look};
  int rc = walkRegions(dictionaryStream, scan, visitor);
  if (rc < 0) return giveUp(rc);
  if (rc == walkStopped) {
    // The tokens read so far: one per iteration, two more for each header,
    // and the match.
    std::int64_t held = scanIndex + 2 * look.headers + 1;
    // The result is the token after the one the scan stopped on.
    TokenPlace result;
    int got = findNextToken(result);
    if (got < 0) return giveUp(got == readFailed ? walkFailed : walkInterrupted);
    if (got == readToken) {
      if (dictionaryStream.readAt(result.offset, result.length, look.token) != 0) return giveUp(walkFailed);
      look.tokenRead = true;
      ++held;
    }
    if (scanIndex >= counted) {
      // The match lies beyond the count: the file grew, and the rest of it
      // is counted so that tokenCount covers the whole of it.
      RegionScan rest;
      int more = countRemaining(rest, held);
      if (more < 0) return giveUp(more);
      newCount = std::max(counted, held);
    }
  } else {
    // The file ran out before a match.  A header marker whose category name
    // never came adds one token, not three.
    std::int64_t held = scanIndex + 2 * look.headers - (look.state == expectCategory ? 1 : 0);
    const std::int64_t bound = std::max(counted, held);
    newCount = bound;
    if (bound > 0) {
      // Every further read fails, so the scan ends on the token read last,
      // which is the header marker when the file's last token was a
      // category name.
      if (look.state == expectHeaderItem) {
        look.token = "#";
        look.tokenRead = true;
      } else if (scan.sawToken) {
        if (dictionaryStream.readAt(scan.last.offset, scan.last.length, look.token) != 0) return giveUp(walkFailed);
        look.tokenRead = true;
      }
      // The remaining iterations all compare that same token: they stop at
      // once if it is the entry, and otherwise run to the bound.
      if ((look.tokenRead ? look.token : token) != entry) scanIndex = bound;
    }
  }
  if (look.categoryInFile &&
      dictionaryStream.readAt(look.categoryPlace.offset, look.categoryPlace.length, look.category) != 0) {
    return giveUp(walkFailed);
  }
  if (look.tokenRead) token.swap(look.token);
  if (look.categoryRead) category.swap(look.category);
  tokenCount = newCount;
  return category == notFoundCategory ? lookupNotFound : lookupFound;
}

void closeDictionary() {
  dictionaryStream.close();
}

int useScanKernel(int kernel) {
  // cpuid is slow inside a virtual machine: ask the processor once.
  static const int fastest = findFastestKernel();
  getKernel() = selectKernel(kernel < fastest ? kernel : fastest);
  return getKernel().id;
}

void maskSpaceChunks(const unsigned char* p, std::size_t chunks, std::uint64_t* masks) {
  getKernel().maskChunks(p, chunks, masks);
}

int scanKernelInUse() { return getKernel().id; }

std::size_t findFirstByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space) {
  return getKernel().findFirst(b, from, to, space);
}

std::size_t findLastByteOf(const unsigned char* b, std::size_t from, std::size_t to, bool space) {
  return getKernel().findLast(b, from, to, space);
}
