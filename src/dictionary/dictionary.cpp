#include "dictionary/dictionary.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::string token;
std::string category;
std::int64_t tokenCount = 0;
std::int64_t scanIndex = 0;
TokenReader dictionaryStream;

namespace {

// The file is scanned 64 bytes at a time; for each such chunk one bit per
// byte says whether it is whitespace, the entry's first or last byte, or the
// header marker.  Token starts follow from the whitespace bits, so runs of
// tokens that cannot matter are counted with a popcount instead of being
// visited one by one.
struct ChunkMasks {
  std::uint64_t space = 0;  // whitespace bytes
  std::uint64_t first = 0;  // bytes equal to the entry's first byte
  std::uint64_t last = 0;   // bytes equal to the entry's last byte
  std::uint64_t hash = 0;   // '#' bytes
};

#if defined(__SSE2__)
// Tells which of the 16 bytes at p are whitespace; returns a 16-bit mask.
inline unsigned spaceBits16(__m128i v) {
  __m128i blank = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  // Tab to carriage return are 9..13: v - 9, taken unsigned, is at most 4.
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(9));
  __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(4)), d);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
}

// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t spaceMask(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    m |= static_cast<std::uint64_t>(spaceBits16(v)) << (16 * i);
  }
  return m;
}

// Computes all four masks of the 64 bytes at p; returns them.
inline ChunkMasks chunkMasks(const unsigned char* p, unsigned char first, unsigned char last) {
  ChunkMasks m;
  const __m128i f = _mm_set1_epi8(static_cast<char>(first));
  const __m128i l = _mm_set1_epi8(static_cast<char>(last));
  const __m128i h = _mm_set1_epi8('#');
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    int shift = 16 * i;
    m.space |= static_cast<std::uint64_t>(spaceBits16(v)) << shift;
    m.first |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, f)))) << shift;
    m.last |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, l)))) << shift;
    m.hash |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, h)))) << shift;
  }
  return m;
}
#else
// Computes the whitespace mask of the 64 bytes at p; returns it.
inline std::uint64_t spaceMask(const unsigned char* p) {
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) m |= static_cast<std::uint64_t>(isTokenSpace(p[i])) << i;
  return m;
}

// Computes all four masks of the 64 bytes at p; returns them.
inline ChunkMasks chunkMasks(const unsigned char* p, unsigned char first, unsigned char last) {
  ChunkMasks m;
  for (int i = 0; i < 64; ++i) {
    std::uint64_t bit = std::uint64_t{1} << i;
    if (isTokenSpace(p[i])) m.space |= bit;
    if (p[i] == first) m.first |= bit;
    if (p[i] == last) m.last |= bit;
    if (p[i] == '#') m.hash |= bit;
  }
  return m;
}
#endif

// Tells which bytes of a chunk lie before limit bytes; returns the mask.
inline std::uint64_t validMask(std::size_t limit) {
  return limit >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << limit) - 1;
}

// Finds the end of the token that starts at b[from]; returns its index.
inline std::size_t tokenEnd(const unsigned char* b, std::size_t from) {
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
// Returns 1 when a handler stopped, 0 at end of file, -1 on a read failure.
template <class RegionHandler, class TokenHandler>
int scanRegions(RegionScan& scan, RegionHandler onRegion, TokenHandler onLongToken) {
  TokenReader& r = dictionaryStream;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(r.buffer.get());
  for (;;) {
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
  std::string_view entry;     // the term looked for
  bool canMatch = false;      // entry could equal a token at all
  ScanState state = expectItem;
};

// Tells whether the token at b[at] is exactly the entry; returns the answer.
inline bool isEntryAt(const Lookup& look, const unsigned char* b, std::size_t at, std::size_t to) {
  std::size_t n = look.entry.size();
  return at + n <= to && isTokenSpace(b[at + n]) && std::memcmp(b + at, look.entry.data(), n) == 0;
}

// Ends the scan at the token starting at b[at], which was read into token
// last; returns true.
bool stopAt(const unsigned char* b, std::size_t at) {
  std::size_t e = tokenEnd(b, at);
  token.assign(reinterpret_cast<const char*>(b) + at, e - at);
  dictionaryStream.pos = e;
  return true;
}

// Ends an iteration that compared a token without a match; returns true when
// the iteration bound is reached.
inline bool endIteration() {
  return ++scanIndex >= tokenCount;
}

// Steps the scan over one token at b[at]; returns true when the scan stops there.
bool stepToken(Lookup& look, const unsigned char* b, std::size_t at, std::size_t to, bool isMarker,
               bool maybeEntry) {
  switch (look.state) {
    case expectCategory: {
      std::size_t e = tokenEnd(b, at);
      category.assign(reinterpret_cast<const char*>(b) + at, e - at);
      look.state = expectHeaderItem;
      return false;
    }
    case expectItem:
      if (isMarker) {
        look.state = expectCategory;
        return false;
      }
      break;
    case expectHeaderItem:
      look.state = expectItem;
      break;
  }
  if ((maybeEntry && isEntryAt(look, b, at, to)) || endIteration()) return stopAt(b, at);
  return false;
}

// Scans the region [from, to) of whole tokens; returns true when the scan stopped in it.
bool scanLookupRegion(Lookup& look, std::size_t from, std::size_t to) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(dictionaryStream.buffer.get());
  const std::size_t n = look.entry.size();
  const unsigned char first = n ? static_cast<unsigned char>(look.entry.front()) : 0;
  const unsigned char last = n ? static_cast<unsigned char>(look.entry.back()) : 0;
  // The entry's length, when it is short enough to test the bytes at its
  // end within the next chunk: its last byte and the whitespace after it.
  const unsigned shortLength = look.canMatch && n <= 63 ? static_cast<unsigned>(n) : 0;
  std::uint64_t prevSpace = 1;  // a region begins at a token boundary
  ChunkMasks cur = chunkMasks(b + from, first, last);
  for (std::size_t p = from; p < to; p += 64) {
    // The buffer's slack makes the chunk after the region readable.
    ChunkMasks next = chunkMasks(b + p + 64, first, last);
    std::uint64_t starts = ~cur.space & ((cur.space << 1) | prevSpace) & validMask(to - p);
    prevSpace = cur.space >> 63;
    std::uint64_t spaceAfter = (cur.space >> 1) | (next.space << 63);
    std::uint64_t markers = starts & cur.hash & spaceAfter;
    std::uint64_t candidates = 0;
    if (shortLength) {
      unsigned k = shortLength;
      std::uint64_t endSpace = (cur.space >> k) | (next.space << (64 - k));
      std::uint64_t lastByte = k == 1 ? cur.last : (cur.last >> (k - 1)) | (next.last << (65 - k));
      candidates = starts & cur.first & endSpace & lastByte;
    } else if (look.canMatch) {
      candidates = starts & cur.first;
    }
    if (look.state == expectItem && (markers | candidates) == 0) {
      // Only plain items: each ends an iteration without a match.
      std::int64_t count = std::popcount(starts);
      if (scanIndex + count < tokenCount) {
        scanIndex += count;
      } else {
        for (std::int64_t skip = tokenCount - scanIndex - 1; skip > 0; --skip) starts &= starts - 1;
        scanIndex = tokenCount;
        return stopAt(b, p + static_cast<std::size_t>(std::countr_zero(starts)));
      }
    } else {
      while (starts) {
        unsigned j = static_cast<unsigned>(std::countr_zero(starts));
        starts &= starts - 1;
        std::uint64_t bit = std::uint64_t{1} << j;
        if (stepToken(look, b, p + j, to, markers & bit, candidates & bit)) return true;
      }
    }
    cur = next;
  }
  return false;
}

// Steps the scan over a token too long for the buffer; returns true when the scan stops there.
bool scanLongToken(Lookup& look, std::string_view tok) {
  switch (look.state) {
    case expectCategory:
      category.assign(tok);
      look.state = expectHeaderItem;
      return false;
    case expectItem:
      break;  // a token this long is never the header marker
    case expectHeaderItem:
      look.state = expectItem;
      break;
  }
  if (tok == look.entry || endIteration()) {
    token.assign(tok);
    return true;
  }
  return false;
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
        std::uint64_t prevSpace = 1;
        for (std::size_t p = from; p < to; p += 64) {
          std::uint64_t space = spaceMask(b + p);
          count += std::popcount(~space & ((space << 1) | prevSpace) & validMask(to - p));
          prevSpace = space >> 63;
        }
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
  scanIndex = 0;
  Lookup look;
  look.entry = entry;
  look.canMatch = !entry.empty();
  for (unsigned char c : entry) look.canMatch = look.canMatch && !isTokenSpace(c);
  bool stopped = true;
  if (tokenCount > 0) {
    RegionScan scan;
    int rc = scanRegions(
        scan, [&](std::size_t from, std::size_t to) { return scanLookupRegion(look, from, to); },
        [&](std::string_view tok) { return scanLongToken(look, tok); });
    if (rc < 0) return lookupFailed;
    stopped = rc == 1;
    if (!stopped && scan.sawToken) {
      // The file ran out before the bound: every further read fails, so the
      // scan ends on the token read last, which is the header marker when the
      // file's last token was a category name.
      token = look.state == expectHeaderItem ? std::string("#") : scan.lastToken;
    }
  }
  if (stopped) {
    // The result is the token after the one the scan stopped on.
    std::string_view tok;
    int rc = dictionaryStream.next(tok);
    if (rc == readFailed) return lookupFailed;
    if (rc == readToken) token.assign(tok);
  }
  return category == notFoundCategory ? lookupNotFound : lookupFound;
}

// Closes the dictionary stream; a failed close only marks the stream.
void closeDictionary() {
  dictionaryStream.close();
}
