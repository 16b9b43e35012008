#include "dictionary/dictionary.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define E2V_WIDE_KERNELS 1
#endif

std::string token;
std::string category;
std::int64_t tokenCount = 0;
std::int64_t scanIndex = 0;
TokenReader dictionaryStream;
volatile std::sig_atomic_t scanStopRequested = 0;

namespace {

// The file is scanned 64 bytes at a time.  For each such chunk one bit per
// byte says whether it is whitespace, and another whether a token starting
// there may matter to the scan: a header marker, or a token that has the
// entry's first byte, a second byte of it in the right place and whitespace
// where the entry ends.  Token starts follow from the whitespace bits; runs
// of tokens that cannot matter are only counted with a popcount, and the
// others are visited one by one.  Both masks are computed for every chunk:
// a test in between that skipped the second would go either way at random
// on ordinary words, and its mispredictions cost more than it saves.

// Byte matches in one chunk, before whitespace is taken into account.
struct ChunkBytes {
  std::uint64_t hash = 0;   // '#' bytes
  std::uint64_t entry = 0;  // the entry's first byte, with its second tested byte in place
};

// What the chunk scan looks for.
struct Needles {
  unsigned char first = 0;          // the entry's first byte
  unsigned char second = 0;         // the entry's byte at secondAt
  unsigned secondAt = 0;            // offset of the second tested byte, below 63
  unsigned endAt = 1;               // the entry's length when at most 63: whitespace is tested there
  std::uint64_t entryBits = 0;      // all ones when the entry can match a token at all, else 0
  std::uint64_t noEndBits = ~std::uint64_t{0};  // all ones when the entry's end is not tested
};

// Tells which bytes of a chunk lie before limit bytes; returns the mask.
inline std::uint64_t maskBytesBefore(std::size_t limit) {
  return limit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << limit) - 1;
}

// Finds the end of the token that starts at b[from]; returns its index.
inline std::size_t findTokenEnd(const unsigned char* b, std::size_t from) {
  while (!isTokenSpace(b[from])) ++from;
  return from;
}

// Where a scan of regions stands.
struct RegionScan {
  std::string lastToken;   // the last token of the file seen so far
  bool sawToken = false;   // lastToken holds a token
};

// Remembers the last token of the region [from, to) of whole tokens; returns nothing.
void noteLastToken(RegionScan& scan, const unsigned char* b, std::size_t from, std::size_t to) {
  std::size_t e = to;
  while (e > from && isTokenSpace(b[e - 1])) --e;
  if (e == from) return;
  std::size_t s = e;
  while (s > from && !isTokenSpace(b[s - 1])) --s;
  scan.lastToken.assign(reinterpret_cast<const char*>(b) + s, e - s);
  scan.sawToken = true;
}

// Feeds the open dictionary stream to the handlers in regions that hold only
// whole tokens (onRegion(from, to) on buffer indices) and, for a token longer
// than the whole buffer, to onLongToken; a handler returns true to stop.
// Returns 1 when a handler stopped, 0 at end of file, -1 on a read failure,
// -2 when scanStopRequested was set.
template <class RegionHandler, class TokenHandler>
int scanRegions(RegionScan& scan, RegionHandler onRegion, TokenHandler onLongToken) {
  TokenReader& r = dictionaryStream;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(r.buffer.get());
  for (;;) {
    // Tested once a region: a block is scanned in well under a millisecond.
    if (scanStopRequested) return -2;
    if (r.pos == r.end) {
      if (r.atEnd) return 0;
      r.pos = r.end = 0;
      if (r.refill() == 0 && r.failed) return -1;
      continue;
    }
    std::size_t regionEnd = r.end;
    if (!r.atEnd) {
      // Stop after the last whitespace: the bytes behind it may be the
      // beginning of a token that the next block completes.
      while (regionEnd > r.pos && !isTokenSpace(b[regionEnd - 1])) --regionEnd;
      if (regionEnd == r.pos) {
        if (r.pos > 0 || r.end < tokenBlockSize) {
          if (r.refill() == 0 && r.failed) return -1;
          continue;
        }
        std::string_view tok;
        int rc = r.next(tok);
        if (rc == readFailed) return -1;
        if (rc == readAtEnd) return 0;
        scan.lastToken.assign(tok);
        scan.sawToken = true;
        if (onLongToken(tok)) return 1;
        continue;
      }
    }
    std::size_t from = r.pos;
    r.pos = regionEnd;
    if (onRegion(from, regionEnd)) return 1;
    noteLastToken(scan, b, from, regionEnd);
  }
}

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
  std::size_t categoryAt = 0;    // buffer index of a category name not yet copied
  bool categoryPending = false;  // categoryAt holds one
  // What the scan read into token and category.  They are given to the
  // program-wide strings only when the lookup succeeds, so that a lookup
  // that fails part way changes nothing.
  std::string token;
  bool tokenRead = false;
  std::string category;
  bool categoryRead = false;
};

// Copies a category name met in the buffer into category; returns nothing.
// Only the last one of a region matters, so the copy waits for the region's end.
void keepCategory(Lookup& look, const unsigned char* b) {
  if (!look.categoryPending) return;
  std::size_t e = findTokenEnd(b, look.categoryAt);
  look.category.assign(reinterpret_cast<const char*>(b) + look.categoryAt, e - look.categoryAt);
  look.categoryRead = true;
  look.categoryPending = false;
}

// Tells whether the token at b[at] is exactly the entry; returns the answer.
inline bool isEntryAt(const Lookup& look, const unsigned char* b, std::size_t at, std::size_t to) {
  std::size_t n = look.entry.size();
  return at + n <= to && isTokenSpace(b[at + n]) && std::memcmp(b + at, look.entry.data(), n) == 0;
}

// Ends the scan at the token starting at b[at], which was read into token
// last; returns true.
bool stopAt(Lookup& look, const unsigned char* b, std::size_t at) {
  keepCategory(look, b);
  std::size_t e = findTokenEnd(b, at);
  look.token.assign(reinterpret_cast<const char*>(b) + at, e - at);
  look.tokenRead = true;
  dictionaryStream.pos = e;
  return true;
}

// Ends an iteration that compared a token without a match; returns true when
// the iteration bound is reached.
inline bool endIteration() {
  return ++scanIndex >= tokenCount;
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
        return false;
      }
      break;
    case expectHeaderItem:
      look.state = expectItem;
      break;
  }
  if ((look.canMatch && isEntryAt(look, b, at, to)) || endIteration()) return stopAt(look, b, at);
  return false;
}

// Steps the scan over a token too long for the buffer; returns true when the scan stops there.
bool scanLongToken(Lookup& look, std::string_view tok) {
  switch (look.state) {
    case expectCategory:
      look.category.assign(tok);
      look.categoryRead = true;
      look.state = expectHeaderItem;
      return false;
    case expectItem:
      break;  // a token this long is never the header marker
    case expectHeaderItem:
      look.state = expectItem;
      break;
  }
  if (tok == look.entry || endIteration()) {
    look.token.assign(tok);
    look.tokenRead = true;
    return true;
  }
  return false;
}

// The scanner's inner loops come in one copy per instruction set: a
// portable one working on 64-bit words, one for SSE2 (every x86-64 processor), and copies for AVX2
// and AVX-512 that are chosen at run time when the processor has them.
// Each copy defines maskSpaces(p) and matchChunk(p, needles) for the 64
// bytes at p; the bytes after them are readable thanks to the buffer's slack.
namespace portable {
// Eight bytes at a time in a 64-bit word: each test leaves the high bit of
// every byte that passes it, and those bits are then gathered into a mask.
constexpr std::uint64_t lowBits = 0x0101010101010101;   // 1 in every byte
constexpr std::uint64_t highBits = 0x8080808080808080;  // 0x80 in every byte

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

// Marks the zero bytes of w with their high bit; returns the marks.
inline std::uint64_t markZeroBytes(std::uint64_t w) {
  // Adding 0x7f to the low seven bits sets the high bit of every byte that
  // has any bit set, without a carry into the next byte.
  return ~(((w & ~highBits) + ~highBits) | w | ~highBits);
}

// Marks the bytes of w that are whitespace; returns the marks.
inline std::uint64_t markSpaceBytes(std::uint64_t w) {
  // For a byte below 0x80, (byte | 0x80) - n keeps its high bit exactly
  // when byte >= n, and no borrow crosses into the next byte.
  std::uint64_t atLeastTab = (w | highBits) - 9 * lowBits;
  std::uint64_t atLeastShiftOut = (w | highBits) - 14 * lowBits;
  std::uint64_t control = atLeastTab & ~atLeastShiftOut & ~w & highBits;
  return markZeroBytes(w ^ (' ' * lowBits)) | control;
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

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 8) {
    std::uint64_t w = loadWord(p + i);
    std::uint64_t entry = markZeroBytes(w ^ (n.first * lowBits)) &
                          markZeroBytes(loadWord(p + i + n.secondAt) ^ (n.second * lowBits));
    c.hash |= gatherMarks(markZeroBytes(w ^ ('#' * lowBits))) << i;
    c.entry |= gatherMarks(entry) << i;
  }
  return c;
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

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 16) {
    c.hash |= matchByte(p + i, '#') << i;
    c.entry |= (matchByte(p + i, n.first) & matchByte(p + i + n.secondAt, n.second)) << i;
  }
  return c;
}
#include "dictionary/scan_kernel.inc"
}  // namespace sse2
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
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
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

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  ChunkBytes c;
  for (unsigned i = 0; i < 64; i += 32) {
    c.hash |= matchByte(p + i, '#') << i;
    c.entry |= (matchByte(p + i, n.first) & matchByte(p + i + n.secondAt, n.second)) << i;
  }
  return c;
}
#include "dictionary/scan_kernel.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,bmi,bmi2,popcnt")
#endif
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

// Computes which of the 64 bytes at p are '#', and where the entry's first
// and second tested bytes stand in their places; returns both masks.
inline ChunkBytes matchChunk(const unsigned char* p, const Needles& n) {
  __m512i v = _mm512_loadu_si512(p);
  __mmask64 first = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(n.first)));
  __mmask64 entry = _mm512_mask_cmpeq_epi8_mask(first, _mm512_loadu_si512(p + n.secondAt),
                                                _mm512_set1_epi8(static_cast<char>(n.second)));
  return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('#')), entry};
}
#include "dictionary/scan_kernel.inc"
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The inner loops of one width.
struct ScanKernel {
  int width;  // scanPortable, scanSse2, scanAvx2 or scanAvx512
  std::int64_t (*countRegion)(const unsigned char*, std::size_t, std::size_t);
  bool (*scanRegion)(Lookup&, std::size_t, std::size_t);
};

#if defined(E2V_WIDE_KERNELS)
// Reads the register of state components that the operating system saves
// on a context switch; returns its low 32 bits.
unsigned readEnabledStates() {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return lo;
}
#endif

// Tells the widest inner loops the processor can run; returns a width.
int findWidestKernel() {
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
#if defined(__SSE2__)
  return scanSse2;
#else
  return scanPortable;
#endif
}

// Finds the inner loops of the given width, or the widest below it that
// exists here; returns them.
ScanKernel selectKernel([[maybe_unused]] int width) {
#if defined(E2V_WIDE_KERNELS)
  if (width >= scanAvx512) return {scanAvx512, avx512::countRegionTokens, avx512::scanLookupRegion};
  if (width == scanAvx2) return {scanAvx2, avx2::countRegionTokens, avx2::scanLookupRegion};
#endif
#if defined(__SSE2__)
  if (width >= scanSse2) return {scanSse2, sse2::countRegionTokens, sse2::scanLookupRegion};
#endif
  return {scanPortable, portable::countRegionTokens, portable::scanLookupRegion};
}

// The inner loops in use, the widest this processor runs unless chosen otherwise.
ScanKernel& getKernel() {
  static ScanKernel kernel = selectKernel(findWidestKernel());
  return kernel;
}

}  // namespace

// Counts the tokens of the file at path into tokenCount; returns 0, or -1 when
// the file cannot be opened or read.
int countTokens(const char* path) {
  if (dictionaryStream.open(path) != 0) return -1;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(dictionaryStream.buffer.get());
  std::int64_t count = 0;
  RegionScan scan;
  int rc = scanRegions(
      scan,
      [&](std::size_t from, std::size_t to) {
        count += getKernel().countRegion(b, from, to);
        return false;
      },
      [&](std::string_view) {
        ++count;
        return false;
      });
  dictionaryStream.close();
  if (rc < 0) return -1;
  tokenCount += count;
  // The count read every token in turn: the last one stays in token.
  if (scan.sawToken) token = scan.lastToken;
  return 0;
}

// Scans the dictionary at path for entry, leaving the stream open; returns
// lookupFound, lookupNotFound or lookupFailed.
int lookUpEntry(const char* path, std::string_view entry) {
  if (dictionaryStream.open(path) != 0) return lookupFailed;
  Lookup look;
  look.entry = entry;
  look.canMatch = !entry.empty();
  for (unsigned char c : entry) look.canMatch = look.canMatch && !isTokenSpace(c);
  if (look.canMatch) {
    // The second tested byte is the entry's last, or its 63rd in a longer one.
    Needles& n = look.needles;
    n.secondAt = static_cast<unsigned>(entry.size() <= 63 ? entry.size() - 1 : 62);
    n.first = static_cast<unsigned char>(entry[0]);
    n.second = static_cast<unsigned char>(entry[n.secondAt]);
    n.endAt = entry.size() <= 63 ? static_cast<unsigned>(entry.size()) : 1;
    n.entryBits = ~std::uint64_t{0};
    n.noEndBits = entry.size() <= 63 ? 0 : ~std::uint64_t{0};
  }
  const std::int64_t scanIndexBefore = scanIndex;
  scanIndex = 0;
  bool stopped = true;
  if (tokenCount > 0) {
    RegionScan scan;
    int rc = scanRegions(
        scan, [&, scanRegion = getKernel().scanRegion](std::size_t from, std::size_t to) {
          return scanRegion(look, from, to);
        },
        [&](std::string_view tok) { return scanLongToken(look, tok); });
    stopped = rc == 1;
    if (rc == 0) {
      // The file ran out before the bound: every further read fails, so the
      // scan ends on the token read last, which is the header marker when the
      // file's last token was a category name.
      if (scan.sawToken) {
        look.token = look.state == expectHeaderItem ? std::string("#") : std::move(scan.lastToken);
        look.tokenRead = true;
      }
      // The remaining iterations all compare that same token: they stop at
      // once if it is the entry, and otherwise run to the bound.
      if ((look.tokenRead ? look.token : token) != entry) scanIndex = tokenCount;
    }
    if (rc < 0) {
      scanIndex = scanIndexBefore;
      return rc == -2 ? lookupInterrupted : lookupFailed;
    }
  }
  if (stopped) {
    // The result is the token after the one the scan stopped on.
    std::string_view tok;
    int rc = dictionaryStream.next(tok);
    if (rc == readFailed) {
      scanIndex = scanIndexBefore;
      return lookupFailed;
    }
    if (rc == readToken) {
      look.token.assign(tok);
      look.tokenRead = true;
    }
  }
  if (look.tokenRead) token.swap(look.token);
  if (look.categoryRead) category.swap(look.category);
  return category == notFoundCategory ? lookupNotFound : lookupFound;
}

// Closes the dictionary stream; a failed close only marks the stream.
void closeDictionary() {
  dictionaryStream.close();
}

// Makes lookups use the inner loops of the given width, or the widest below
// it that this processor runs; returns the width now in use.
int useScanKernel(int width) {
  int widest = findWidestKernel();
  getKernel() = selectKernel(width < widest ? width : widest);
  return getKernel().width;
}
