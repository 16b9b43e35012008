#include "lookup/batch_lookup.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "scan/dictionary_format.h"
#include "scan/scan_kernel.h"
#include "edit_distance/edit_distance.h"
#include "scan/region_walk.h"
#include "scan/target_region.h"
#include "scan/token_reader.h"

// Why one pass gives every word the outcome of its own scan
// ---------------------------------------------------------
// Every lookup opens the file afresh and reads it from its first token, so
// the tokens each scan reads, and which of them it compares, do not depend on
// the entry: iteration k compares the same token v(k) in every scan (past the
// end of the file the reads fail and v(k) stays the value last read).  A scan
// for e stops at the first k with v(k) == e, or at k = bound - 1, whichever
// comes first; call that its stop s(e).  The bound is the larger of the
// count kept and the tokens the file holds now, and an iteration reads at
// least one token, so the bound is never reached before the end of the
// file: past the end every iteration compares the same value, so where the
// remaining iterations stop changes nothing.  And a bound of 0 or less
// means an empty file, where no read succeeds in any case.  So the outcome
// does not depend on the bound at all.  What it leaves behind is decided by
// s(e) alone:
//   - the result is the token after v(s(e)) in the file, or v(s(e)) itself
//     when the file has no token after it;
//   - the category is the one of the last header read up to s(e), or, when
//     no header comes before s(e), whatever the previous lookup left (the
//     empty string at the start);
//   - the result depends on the previous lookup only when no read succeeds
//     at all (an empty file), and is then the token it left.
// So one pass that walks the iterations once, noting for each distinct word
// the first iteration comparing it and the token after it, and for all
// others the outcome at the end of the file, gives s(e) for
// every word.  The carried category is then resolved word by word in batch
// order.  Past the end of the file nothing new is compared: the last
// iteration in the file already compared the value that the failing reads
// keep (the file's last item, or "#" when the file ends in a header), so a
// word first met there was already met in the file.
//
// The pass stops as soon as every distinct word has its stop and its result:
// later tokens cannot change them.

namespace {

// Bytes of pair records held in memory before they go to a temporary file.
constexpr std::size_t heldRecordLimit = std::size_t{4} << 20;

// Computes which of the 64 bytes at p are whitespace, with the scanner's
// inner loops; returns the mask.
inline std::uint64_t maskSpaces(const unsigned char* p) {
  std::uint64_t mask;
  maskSpaceChunks(p, 1, &mask);
  return mask;
}

// Computes the whitespace mask of the 64 bytes at b[c], the bytes from
// b[to] on counted as whitespace; returns it.
inline std::uint64_t maskSpacesBefore(const unsigned char* b, std::size_t c, std::size_t to) {
  return c < to ? maskSpaces(b + c) | ~maskBytesBefore(to - c) : ~std::uint64_t{0};
}

// Tells the length of the token that starts at bit k of the chunk at b[c]
// of a region ending at to, given the whitespace masks of the chunk and of
// the next one; returns it.
__attribute__((always_inline)) inline std::size_t findTokenLength(const unsigned char* b, std::size_t c,
                                                                  std::size_t to, std::uint64_t space,
                                                                  std::uint64_t next, unsigned k) {
  // The whitespace from the token's start on, this chunk and the next: the
  // token ends at its first set bit, unless it is longer than that.
  const std::uint64_t window = (space >> k) | (next << 1 << (63 - k));
  return window ? static_cast<std::size_t>(std::countr_zero(window)) : findFirstByteOf(b, c + k + 64, to, true) - c - k;
}

// Calls onToken(p, n) for every token of the buffer region [from, to), which
// holds only whole tokens and is followed by readable bytes, in order;
// onToken returns true to stop.  Returns true when it stopped.
template <class Handler>
inline bool forEachToken(const unsigned char* b, std::size_t from, std::size_t to, Handler&& onToken) {
  std::uint64_t previousSpace = 1;  // the byte before the region ends a token or is none
  std::uint64_t next = maskSpacesBefore(b, from, to);
  for (std::size_t c = from; c < to; c += 64) {
    std::uint64_t space = next;
    next = maskSpacesBefore(b, c + 64, to);
    std::uint64_t starts = ~space & (space << 1 | previousSpace);
    previousSpace = space >> 63;
    while (starts) {
      unsigned k = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      if (onToken(b + c + k, findTokenLength(b, c, to, space, next, k))) return true;
    }
  }
  return false;
}

// The reader of the batch's passes over the file: one buffer for all.
TokenReader batchReader;

// Tells how many bytes of a token too long for the reader's buffer are
// kept to stand for it when it is only compared with the words of a batch:
// more than the longest of them and the suggestion distance together, so
// that those first bytes equal no word and are farther from each than the
// distance, as the whole token is; at least sixteen, which keeps eight
// bytes readable for the hashes.  Returns the number.
std::size_t findPrefixLimit(const std::vector<std::string_view>& words) {
  std::size_t longest = 0;
  for (std::string_view word : words) longest = std::max(longest, word.size());
  return std::max<std::size_t>(longest + suggestionDistance + 1, 16);
}

// Keeps the first bytes of a token that walkRegions streams, up to a limit;
// returns nothing.
void keepLongPiece(std::string& kept, std::size_t limit, const unsigned char* p, std::size_t n,
                   std::uint64_t at) {
  if (at == 0) kept.clear();
  if (at < limit) kept.append(reinterpret_cast<const char*>(p), std::min<std::uint64_t>(n, limit - at));
}

// A token of the file as a walk of its tokens hands it on: the token, or
// for a token too long for the reader's buffer its first bytes (as
// findPrefixLimit counts them) and its place, from which it is read whole
// when it is to be shown.
struct WalkedToken {
  std::string_view bytes;  // the token, or its first bytes
  bool whole = true;       // bytes is the whole token
  TokenPlace place{};      // where it stands, when it is not whole
};

// A visitor of walkRegions that hands every token of the file alike to one
// handler.
template <class Handler>
struct TokenWalk {
  Handler onToken;         // takes a WalkedToken, returns true to stop
  std::size_t limit;       // bytes kept of a long token
  std::string kept{};      // the first bytes of the long token being walked

  bool onRegion(std::size_t from, std::size_t to) {
    return forEachToken(batchReader.buffer, from, to, [this](const unsigned char* p, std::size_t n) {
      return onToken(WalkedToken{std::string_view(reinterpret_cast<const char*>(p), n)});
    });
  }
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) { keepLongPiece(kept, limit, p, n, at); }
  bool onLongToken(const TokenPlace& place) {
    return onToken(WalkedToken{kept, kept.size() == place.length, place});
  }
};

// Reads a walked token whole into out, from the file when only its first
// bytes were kept; returns 0, or -1 when it cannot be read.
int readWhole(const WalkedToken& tok, std::string& out) {
  if (tok.whole) {
    out.assign(tok.bytes);
    return 0;
  }
  return batchReader.readAt(tok.place.offset, tok.place.length, out) == 0 ? 0 : -1;
}

// Opens the file at path in the batch's reader; returns 0, or -1 (errno
// tells why).
int openBatchFile(const char* path) {
  errno = 0;
  if (batchReader.open(path) == 0) return 0;
  if (errno == 0) errno = EIO;
  return -1;
}

// Closes the batch's reader after a pass that came to rc, keeping the errno
// of a failure; returns rc, or -1 for any failure of the pass.
int closeBatchFile(int rc) {
  int failure = errno;
  batchReader.close();
  if (rc >= 0) return rc;
  errno = failure ? failure : EIO;
  return -1;
}

// Walks the tokens of the file at path, handing each to onToken as a
// WalkedToken (long ones cut to limit bytes); returns walkStopped,
// walkAtEnd, or -1 when the file cannot be opened or read (errno tells
// why).
template <class Handler>
int walkTokensOf(const char* path, std::size_t limit, Handler onToken) {
  if (openBatchFile(path) != 0) return -1;
  TokenWalk<Handler> walk{onToken, limit};
  RegionScan scan;
  return closeBatchFile(walkRegions(batchReader, scan, walk));
}

// Positions of the filter below: a size that stays near the first-level
// cache beside the block being read.  Each word sets two bits of one
// 64-bit word of it, which a token must both find set: one load, and far
// fewer false alarms than one bit gives.  The words that are met leave it,
// and those are most of a batch, so the few looked for to the end meet
// fewer still.
constexpr std::size_t filterBits = std::size_t{1} << 18;
constexpr unsigned filterShift = 64 - 12;  // a filter hash's top bits are its word
// The count of a filter bit's words that sticks.
constexpr std::uint8_t stuckSharing = 255;
// Chunks of 64 bytes whose whitespace masks are taken at one call.
constexpr std::size_t chunkGroup = 32;
static_assert(chunkGroup <= 64, "a group's chunks are bits of one word");

// The distinct words of a batch, found by an open-addressing table behind a
// bit filter that most tokens of a file fail at the cost of one load.  A
// word that needs no more looking for is taken out of the filter, so that
// the many later occurrences of common words fail it too.
// A slot of the word table, with what a lookup compares first: a false
// alarm of the filter then costs one cache line, and so does a word
// shorter than eight bytes.
struct WordSlot {
  std::uint64_t key;     // the word's key
  std::int32_t word;     // index in words, or -1 when free
  std::uint32_t length;  // the word's length (its low 32 bits)
};

struct WordTable {
  std::vector<std::string_view> words;   // the distinct words
  std::vector<std::uint64_t> filterHash;  // the filter hash of each distinct word
  std::vector<std::uint32_t> wordOf;     // index in words of each word of the batch
  std::vector<WordSlot> slots;           // a power of two in size
  std::vector<std::uint64_t> filter;     // one bit per filter position of a word still looked for
  // Words still looked for that set each filter bit, up to a count that
  // sticks: a bit set by that many words is never cleared.  One byte each
  // keeps the counts near the cache.
  std::vector<std::uint8_t> sharing;
  std::vector<std::uint8_t> forgotten;   // each distinct word: taken out of the filter
};

// Mixes a token's length and its first and last eight bytes (all of them
// for a token of at most sixteen) into a key with two multiplications: its
// top bits are the filter position, its middle bits the table's slot;
// returns the key.
inline std::uint64_t mixKey(std::uint64_t head, std::uint64_t tail, std::size_t length) {
  return ((head * 0x9E3779B97F4A7C15ull) ^ tail ^ length) * 0xC2B2AE3D27D4EB4Full;
}

// The first n bytes of eight loaded from memory, for n from 0 to 8.
struct ByteMasks {
  std::uint64_t keep[9];
};
constexpr ByteMasks makeByteMasks() {
  ByteMasks masks{};
  for (int n = 0; n <= 8; ++n) {
    std::uint64_t low = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    masks.keep[n] = std::endian::native == std::endian::little ? low : n == 8 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (8 * n));
  }
  return masks;
}
constexpr ByteMasks byteMasks = makeByteMasks();

// Computes the key of any string; returns it.
std::uint64_t keyOfWord(std::string_view word) {
  std::uint64_t head = 0, tail = 0;
  if (word.size() >= 8) {
    std::memcpy(&head, word.data(), 8);
    std::memcpy(&tail, word.data() + word.size() - 8, 8);
  } else {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, word.data(), word.size());
    std::memcpy(&head, bytes, 8);
  }
  return mixKey(head, tail, word.size());
}

// Computes the key of a token that a walk hands on, whose storage has at
// least eight readable bytes from its start (the reader's slack, or the
// sixteen or more kept of a long token); returns the same key as keyOfWord.
inline std::uint64_t keyOfToken(const unsigned char* p, std::size_t n) {
  // Without a branch on the length: token lengths around eight are common,
  // and a branch on them would be mispredicted often.
  std::uint64_t head, tail;
  std::memcpy(&head, p, 8);
  std::memcpy(&tail, p + (n >= 8 ? n - 8 : 0), 8);
  return mixKey(head & byteMasks.keep[n < 8 ? n : 8], n >= 8 ? tail : 0, n);
}

// Computes the filter hash of a string from its first eight bytes, head
// (all of them in a shorter one, the rest cleared): far less than the key
// takes, and without the length, so that it can be had for every token of
// a chunk from the whitespace after its start, without a branch.  A token
// equal to a word has the word's hash; tokens that only share its first
// eight bytes are told apart by the closer look.  Its top bits choose a
// word of the filter, the next two groups of six bits two bits of it.
// Returns it.
inline std::uint64_t filterHashOf(std::uint64_t head) { return head * 0x9E3779B97F4A7C15ull; }

// Computes the filter hash of a token that a walk hands on (eight bytes
// readable from its start) of n bytes; returns it.
inline std::uint64_t filterHashOfToken(const unsigned char* p, std::size_t n) {
  std::uint64_t head;
  std::memcpy(&head, p, 8);
  return filterHashOf(head & byteMasks.keep[n < 8 ? n : 8]);
}

// Computes the filter hash of any string; returns it.
std::uint64_t filterHashOfWord(std::string_view word) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, word.data(), std::min<std::size_t>(word.size(), 8));
  std::uint64_t head;
  std::memcpy(&head, bytes, 8);
  return filterHashOf(head);
}

// Computes the two filter bits of a filter hash, as indices of the filter's
// bits; returns them in first and second.
inline void findFilterBits(std::uint64_t hash, std::uint32_t& first, std::uint32_t& second) {
  const auto word = static_cast<std::uint32_t>(hash >> filterShift);
  first = word << 6 | static_cast<std::uint32_t>(hash >> (filterShift - 6) & 63);
  second = word << 6 | static_cast<std::uint32_t>(hash >> (filterShift - 12) & 63);
}

// Tells whether both filter bits of a filter hash are set; returns 1 or 0.
inline std::uint64_t isInFilter(const std::uint64_t* filter, std::uint64_t hash) {
  const std::uint64_t word = filter[hash >> filterShift];
  return word >> (hash >> (filterShift - 6) & 63) & word >> (hash >> (filterShift - 12) & 63) & 1;
}

// Sets the filter bits of a filter hash for one more word; returns nothing.
void addToFilter(WordTable& table, std::uint64_t hash) {
  std::uint32_t bits[2];
  findFilterBits(hash, bits[0], bits[1]);
  for (std::uint32_t bit : bits) {
    table.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    if (table.sharing[bit] != stuckSharing) ++table.sharing[bit];
  }
}

// Finds the slot of word, whose key is given, in the table: used or the
// free one where it belongs; returns its index.
std::size_t findSlot(const WordTable& table, std::string_view word, std::uint64_t key) {
  std::size_t mask = table.slots.size() - 1;
  for (std::size_t at = (key >> 16) & mask;; at = (at + 1) & mask) {
    const WordSlot& slot = table.slots[at];
    // The keys first: a false alarm of the filter seldom has a word's key.
    // Below eight bytes the key and the length tell the word itself (for
    // each length the key is an invertible function of the bytes), so
    // only longer words are compared.
    if (slot.word < 0 || (slot.key == key && slot.length == static_cast<std::uint32_t>(word.size()) &&
                          (word.size() < 8 || table.words[static_cast<std::size_t>(slot.word)] == word)))
      return at;
  }
}

// Fills the table with the distinct words of words, every one looked for,
// with the filter that findWord asks when filtered is set (without it only
// the distinct words and wordOf are of use); returns nothing.
void buildWordTable(WordTable& table, const std::vector<std::string>& words, bool filtered) {
  // At most two thirds full: probes stay short, and the table small
  // enough for the caches near the core.
  std::size_t size = 16;
  while (size < words.size() + words.size() / 2) size *= 2;
  table.slots.assign(size, WordSlot{0, -1, 0});
  if (filtered) {
    table.filter.assign(filterBits / 64, 0);
    table.sharing.assign(filterBits, 0);
  }
  table.wordOf.reserve(words.size());
  for (const std::string& word : words) {
    std::uint64_t key = keyOfWord(word);
    std::size_t at = findSlot(table, word, key);
    if (table.slots[at].word < 0) {
      table.slots[at] = WordSlot{key, static_cast<std::int32_t>(table.words.size()),
                                 static_cast<std::uint32_t>(word.size())};
      table.words.push_back(word);
      table.filterHash.push_back(filterHashOfWord(word));
      if (filtered) addToFilter(table, table.filterHash.back());
    }
    table.wordOf.push_back(static_cast<std::uint32_t>(table.slots[at].word));
  }
  if (filtered) addToFilter(table, filterHashOfWord(headerMarker));
  table.forgotten.assign(table.words.size(), 0);
}

// Takes distinct word i out of the filter: tokens equal to it need not be
// looked up any more; returns nothing.
void forgetWord(WordTable& table, std::size_t i) {
  table.forgotten[i] = 1;
  std::uint32_t bits[2];
  findFilterBits(table.filterHash[i], bits[0], bits[1]);
  for (std::uint32_t bit : bits)
    if (table.sharing[bit] != stuckSharing && --table.sharing[bit] == 0)
      table.filter[bit >> 6] &= ~(std::uint64_t{1} << (bit & 63));
}

// Looks a token that a walk hands on up among the words still looked for;
// returns its index, or -1.
inline std::int32_t findWord(const WordTable& table, std::string_view tok) {
  const auto* p = reinterpret_cast<const unsigned char*>(tok.data());
  if (!isInFilter(table.filter.data(), filterHashOfToken(p, tok.size()))) return -1;
  return table.slots[findSlot(table, tok, keyOfToken(p, tok.size()))].word;
}

// Where one distinct word's scan stopped, as far as the file decides it
// (its first match was met once the table has forgotten it).
struct WordStop {
  std::shared_ptr<const std::string> result;     // the token after it (null: not yet read)
  std::shared_ptr<const std::string> category;   // the category there; null: the previous lookup's
};

// Builds the answers of a batch from the stops of its distinct words,
// carrying the category from word to word; returns nothing.
void resolveAnswers(const WordTable& table, const std::vector<WordStop>& stops, std::string& token,
                    std::string& category, std::vector<BatchAnswer>& answers) {
  std::vector<BatchAnswer> resolved;
  resolved.reserve(table.wordOf.size());
  auto carried = std::make_shared<const std::string>(category);
  for (std::uint32_t i : table.wordOf) {
    const WordStop& stop = stops[i];
    if (stop.category) carried = stop.category;
    resolved.push_back({stop.result, carried});
  }
  if (!resolved.empty()) {
    token = *resolved.back().result;
    category = *resolved.back().category;
  }
  answers.swap(resolved);
}

// Token starts a group can hold: a start follows whitespace, so at most
// every other byte is one.
constexpr std::size_t groupStarts = 32 * chunkGroup;

// A group of chunks of a region, as the filter sees them.
struct ChunkGroup {
  std::size_t chunks = 0;                  // chunks in the group, at most chunkGroup
  std::uint64_t previousSpace = 0;         // whether the byte before the group is whitespace
  std::uint64_t space[chunkGroup + 1];     // whitespace masks of the chunks and the one after
  std::uint64_t starts[chunkGroup];        // token starts of each chunk
  std::uint64_t passed[chunkGroup];        // starts of the tokens that pass the filter
  std::uint64_t passing = 0;               // the chunks where a token passes, one bit each
  // For the wide filter: the eight bytes at each token start in order (the
  // slots up to four past the last are written as well), and the number
  // of starts before each chunk.
  alignas(32) std::uint64_t heads[groupStarts + 4];
  std::uint16_t before[chunkGroup + 1];
};

// Fills in the token starts of every chunk of g, from p, and
// those of the tokens that pass the filter, without a branch per token;
// returns nothing.
__attribute__((always_inline)) inline void passGroupOf(const std::uint64_t* filter, const unsigned char* p,
                                                      ChunkGroup& g) {
  std::uint64_t previousSpace = g.previousSpace;
  for (std::size_t j = 0; j < g.chunks; ++j, p += 64) {
    const std::uint64_t space = g.space[j];
    const std::uint64_t next = g.space[j + 1];
    std::uint64_t starts = ~space & (space << 1 | previousSpace);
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
      passed |= isInFilter(filter, filterHashOf(head & byteMasks.keep[n])) << k;
    }
    g.passed[j] = passed;
    g.passing |= std::uint64_t{passed != 0} << j;
  }
  g.previousSpace = previousSpace;
}

// passGroupOf for any processor; returns nothing.
void passGroupPlain(const std::uint64_t* filter, const unsigned char* p, ChunkGroup& g) {
  passGroupOf(filter, p, g);
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define E2V_BIT_GROUP 1
// passGroupOf with the bit instructions that the scanner's AVX2 and AVX-512
// loops require as well (population count, trailing zeros, shifts by a
// register without the count register), so it runs exactly where those
// loops are chosen.
E2V_TARGET_BEGIN("bmi,bmi2,popcnt")
void passGroupBits(const std::uint64_t* filter, const unsigned char* p, ChunkGroup& g) {
  passGroupOf(filter, p, g);
}
E2V_TARGET_END

E2V_TARGET_BEGIN("avx2,bmi,bmi2,popcnt")
// Fills in g as passGroupOf does, four tokens at a time with AVX2, for a
// group whose bytes and the 64 after it all lie in the region; returns
// nothing.  It runs only where the scanner's AVX2 or AVX-512 loops are
// chosen, so the processor and the system support AVX2.  The token's
// first bytes are cut at the first whitespace byte among them, found in
// the bytes themselves: inside the region that is where the whitespace
// masks cut them too.  Gathers are slow on many processors: the filter's
// words are loaded one by one.
void passGroupWide(const std::uint64_t* filter, const unsigned char* p, ChunkGroup& g) {
  // First the starts and their first bytes, with the integer units alone...
  std::uint64_t previousSpace = g.previousSpace;
  std::size_t total = 0;
  for (std::size_t j = 0; j < g.chunks; ++j) {
    const std::uint64_t space = g.space[j];
    std::uint64_t starts = ~space & (space << 1 | previousSpace);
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
  // A byte is whitespace exactly when looking its low four bits up here
  // gives the byte itself (see the scanner's kernels).
  const __m256i spaceTable = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0,
                                              ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
  const __m256i allOnes = _mm256_set1_epi64x(-1);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i low6 = _mm256_set1_epi64x(63);
  const __m256i factorLow = _mm256_set1_epi64x(0x7F4A7C15);
  const __m256i factorHigh = _mm256_set1_epi64x(0x9E3779B9);
  for (std::size_t t = 0; t < total; t += 4) {
    __m256i head = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.heads + t));
    // Whitespace bytes are all ones: the bits below the lowest of them are
    // the bytes before it (all of them when there is none).
    const __m256i space = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaceTable, head), head);
    head = _mm256_and_si256(head, _mm256_andnot_si256(space, _mm256_add_epi64(space, allOnes)));
    // filterHashOf: the 64-bit product from three 32-bit ones.
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(head, 32), factorLow),
                                           _mm256_mul_epu32(head, factorHigh));
    const __m256i hash = _mm256_add_epi64(_mm256_mul_epu32(head, factorLow), _mm256_slli_epi64(cross, 32));
    const __m256i bits = _mm256_or_si256(
        _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srli_epi64(hash, filterShift - 6), low6)),
        _mm256_sllv_epi64(one, _mm256_and_si256(_mm256_srli_epi64(hash, filterShift - 12), low6)));
    alignas(32) std::uint64_t word[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(word), _mm256_srli_epi64(hash, filterShift));
    const __m256i words = _mm256_set_epi64x(static_cast<long long>(filter[word[3]]), static_cast<long long>(filter[word[2]]),
                                            static_cast<long long>(filter[word[1]]), static_cast<long long>(filter[word[0]]));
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

// Fills in g as passGroupOf does, with the bit instructions wherever the
// scanner uses them, and with AVX2 there when whole says that the group's
// bytes and the 64 after it all lie in the region; returns nothing.
inline void passGroup(const std::uint64_t* filter, const unsigned char* p, ChunkGroup& g, bool whole) {
#if defined(E2V_BIT_GROUP)
  if (scanKernelInUse() >= scanAvx2) {
    if (whole) {
      passGroupWide(filter, p, g);
    } else {
      passGroupBits(filter, p, g);
    }
    return;
  }
#endif
  (void)whole;
  passGroupPlain(filter, p, g);
}

// The walk of one batch's pass through the scan's iterations.
struct BatchPass {
  WordTable& table;
  std::vector<WordStop>& stops;
  std::size_t unstopped = 0;                   // distinct words not met yet
  ReadingPlace place = atIterationStart;       // what the next token is to the scan
  bool readCategory = false;                   // a category name has been read
  std::string current{};                       // the category read last
  std::shared_ptr<const std::string> shared = nullptr;  // current as a word's stop holds it; null: not made yet
  std::int32_t waiting = -1;                   // the word whose result is the next token
  // A category name too long for the reader's buffer is not kept but
  // placed, and read whole only when a word's stop needs it.
  bool categoryInFile = false;                 // categoryPlace, not current, holds the category read last
  TokenPlace categoryPlace{};                  // where that category name stands
  std::size_t prefixLimit = 16;                // bytes kept of a long item (findPrefixLimit)
  std::string longBytes{};                     // what is kept of the long token being walked
  bool failed = false;                         // a category name could not be read again

  // Takes the tokens of a buffer region; returns true when nothing later
  // can change an outcome.  Most tokens are an ordinary item that no word
  // still looked for can be: the scan only passes them.  So the region
  // goes a group of chunks at a time: the scanner's kernel gives their
  // whitespace masks, and for each chunk the filter is asked about every
  // token start at once, without a branch, from the token's length and
  // first bytes.  A chunk where no token passes is passed over whole;
  // elsewhere the plain tokens before each one that passes are skipped,
  // and that one gets the closer look.  The header marker stays
  // in the filter for good, so a marker always gets it.
  bool region(const unsigned char* b, std::size_t from, std::size_t to) {
    ChunkGroup g;
    g.previousSpace = 1;  // the byte before the region ends a token or is none
    const std::uint64_t* filter = table.filter.data();
    for (std::size_t group = from; group < to; group += 64 * chunkGroup) {
      g.chunks = std::min<std::size_t>(chunkGroup, (to - group + 63) / 64);
      maskSpaceChunks(b + group, g.chunks + 1, g.space);
      // The bytes from to on count as whitespace: the token they may begin
      // is not whole yet.
      const std::size_t within = to - group;
      for (std::size_t j = within / 64; j <= g.chunks; ++j)
        g.space[j] |= j * 64 < within ? ~maskBytesBefore(within - j * 64) : ~std::uint64_t{0};
      g.passing = 0;
      passGroup(filter, b + group, g, within >= 64 * (g.chunks + 1));
      for (std::size_t j = 0; j < g.chunks; ++j) {
        // Where the scan only passes plain items, on to the next chunk
        // where a token passed the filter.
        if (place == atIterationStart && waiting < 0) {
          const std::uint64_t ahead = g.passing >> j;
          if (!ahead) break;
          j += static_cast<std::size_t>(std::countr_zero(ahead));
        }
        if (g.starts[j] && chunkTokens(b, group + 64 * j, to, g.space[j], g.space[j + 1], g.starts[j], g.passed[j]))
          return true;
      }
    }
    return false;
  }

  // Takes the tokens starting in the chunk at b[c] of a region ending at
  // to, given the chunk's whitespace masks, its token starts and those
  // that passed the filter; returns true when nothing later can change an
  // outcome.
  bool chunkTokens(const unsigned char* b, std::size_t c, std::size_t to, std::uint64_t space,
                   std::uint64_t next, std::uint64_t starts, std::uint64_t passed) {
    while (starts) {
      if (place == atIterationStart && waiting < 0) {
        // The plain tokens before the next one that passed compare no
        // word still looked for: the scan only passes them.
        const std::uint64_t plain = passed ? starts & ((passed & (0 - passed)) - 1) : starts;
        starts &= ~plain;
        if (!starts) return false;
      }
      const unsigned k = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      passed &= ~(std::uint64_t{1} << k);
      const std::size_t n = findTokenLength(b, c, to, space, next, k);
      if (token(std::string_view(reinterpret_cast<const char*>(b) + c + k, n))) return true;
    }
    return false;
  }

  // Tells the category read last as a word's stop holds it; returns it, or
  // null when no category has been read.
  std::shared_ptr<const std::string> shareCategory() {
    if (!readCategory || shared) return shared;
    if (categoryInFile) {
      std::string name;
      failed = failed || batchReader.readAt(categoryPlace.offset, categoryPlace.length, name) != 0;
      shared = std::make_shared<const std::string>(std::move(name));
    } else {
      shared = std::make_shared<const std::string>(current);
    }
    return shared;
  }

  // Takes the next token of the file; returns true when nothing later can
  // change an outcome.
  bool token(std::string_view tok) {
    if (waiting >= 0) {
      stops[static_cast<std::size_t>(waiting)].result = std::make_shared<const std::string>(tok);
      waiting = -1;
    }
    if (unstopped == 0) return true;
    switch (stepReadingPlace(place, tok)) {
      case headerMarkerRole:
        return false;
      case categoryRole:
        // Many sections have no word of the batch: their name is only
        // copied, and shared with a word's stop when one stops there.
        current.assign(tok);
        categoryInFile = false;
        readCategory = true;
        shared = nullptr;
        return false;
      case itemRole:
        break;
    }
    std::int32_t i = findWord(table, tok);
    if (i >= 0 && !table.forgotten[static_cast<std::size_t>(i)]) {
      WordStop& stop = stops[static_cast<std::size_t>(i)];
      forgetWord(table, static_cast<std::size_t>(i));
      stop.category = shareCategory();
      waiting = i;
      --unstopped;
    }
    return false;
  }

  // Takes a region of whole tokens of the reader's buffer; returns true
  // when nothing later can change an outcome.
  bool onRegion(std::size_t from, std::size_t to) { return region(batchReader.buffer, from, to); }

  // Keeps a piece of a token too long for the reader's buffer: nothing of
  // a category name (which is only placed), and of an item as much as
  // tells it from every word; returns nothing.
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) {
    keepLongPiece(longBytes, place == atCategory ? 2 : prefixLimit, p, n, at);
  }

  // Takes a token too long for the reader's buffer, of which longBytes
  // holds what onLongPiece kept (two bytes or more: never the header
  // marker); returns true when nothing later can change an outcome.
  bool onLongToken(const TokenPlace& where) {
    if (waiting >= 0) {
      // A word's result, which is shown: read again at its own size, rather
      // than gathered in a string that grows to twice that.
      std::string result;
      failed = failed || batchReader.readAt(where.offset, where.length, result) != 0;
      stops[static_cast<std::size_t>(waiting)].result = std::make_shared<const std::string>(std::move(result));
      waiting = -1;
    }
    const bool isCategory = place == atCategory;
    if (token(longBytes)) return true;
    if (isCategory) {
      categoryInFile = true;
      categoryPlace = where;
    }
    return false;
  }
};

}  // namespace

bool isFoundAnswer(const BatchAnswer& answer) { return *answer.category != notFoundCategory; }

int checkDictionary(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char byte;
  ssize_t n;
  do n = ::read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  const int failure = errno;
  ::close(fd);
  if (n >= 0) return 0;
  errno = failure;
  return -1;
}

int lookUpBatch(const char* path, const std::vector<std::string>& words, std::string& token,
                std::string& category, std::vector<BatchAnswer>& answers) {
  WordTable table;
  buildWordTable(table, words, true);
  std::vector<WordStop> stops(table.words.size());
  if (stops.empty()) {
    answers.clear();
    return 0;
  }

  // The scan's bound, at least the tokens the file holds, is never reached
  // in the file (see above): the pass needs none.
  BatchPass pass{table, stops};
  pass.unstopped = stops.size();
  pass.prefixLimit = findPrefixLimit(table.words);
  if (openBatchFile(path) != 0) return -1;
  RegionScan scan;
  int rc = walkRegions(batchReader, scan, pass);
  if (rc == walkAtEnd) {
    // The reads after the last token fail and leave it in token (what the
    // previous lookup left, in an empty file): a word met on the file's
    // last token keeps that token as its result, and the words never met
    // compare it to the end of their scans, or "#" when the file ends in a
    // header.  It is read again only when it is needed.
    std::shared_ptr<const std::string> last;
    auto lastToken = [&] {
      if (!last) {
        std::string bytes = token;
        if (scan.sawToken && batchReader.readAt(scan.last.offset, scan.last.length, bytes) != 0) pass.failed = true;
        last = std::make_shared<const std::string>(std::move(bytes));
      }
      return last;
    };
    if (pass.waiting >= 0) stops[static_cast<std::size_t>(pass.waiting)].result = lastToken();
    std::shared_ptr<const std::string> rest;
    for (std::size_t i = 0; i < stops.size(); ++i) {
      if (table.forgotten[i]) continue;
      WordStop& stop = stops[i];
      if (!rest) rest = pass.place == atIterationStart ? lastToken() : std::make_shared<const std::string>(headerMarker);
      stop.result = rest;
      stop.category = pass.shareCategory();
    }
  }
  if (closeBatchFile(pass.failed ? walkFailed : rc) < 0) return -1;
  resolveAnswers(table, stops, token, category, answers);
  return 0;
}

namespace {

// A walked token kept beyond the walk's next step, in a string of its own.
struct KeptToken {
  std::string bytes;  // the token, or its first bytes
  bool whole = true;  // bytes is the whole token
  TokenPlace place{}; // where it stands, when it is not whole

  // Keeps tok; returns nothing.
  void keep(const WalkedToken& tok) {
    bytes.assign(tok.bytes);
    whole = tok.whole;
    place = tok.place;
  }
  // Tells the kept token as a walk hands it on; returns it.
  WalkedToken view() const { return WalkedToken{bytes, whole, place}; }
};

// Walks the items of every section except "#end" two by two, as the scan
// reads headers, calling onPair(term, result, category) with the term and
// the category as WalkedTokens (long ones cut to limit bytes, to be read
// whole by readWhole when they are shown) and the result's bytes; returns
// what walkTokensOf returned.
template <class PairHandler>
int readPairs(const char* path, std::size_t limit, PairHandler onPair) {
  ReadingPlace place = atIterationStart;
  bool inPairs = false;      // in a section whose pairs count
  std::uint64_t items = 0;   // items of the current section so far
  KeptToken term;            // the current pair's term
  KeptToken category;        // the current section's category
  return walkTokensOf(path, limit, [&](const WalkedToken& tok) {
    switch (stepReadingPlace(place, tok.bytes)) {
      case headerMarkerRole:
        return false;
      case categoryRole:
        category.keep(tok);
        inPairs = tok.bytes != notFoundCategory;
        items = 0;
        return false;
      case itemRole:
        break;
    }
    if (!inPairs) return false;
    if (items++ % 2 == 0) {
      term.keep(tok);
    } else {
      onPair(term.view(), tok.bytes, category.view());
    }
    return false;
  });
}

// Bytes in front of a block's records: the next block's offset and their length.
constexpr std::size_t blockHead = 2 * sizeof(std::uint64_t);

// Writes n bytes at offset of the temporary file; returns 0, or -1 on failure.
int writeSpillBytes(PairMatches& matches, std::uint64_t offset, const void* bytes, std::size_t n) {
  int fd = fileno(matches.spill);
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t done = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (done <= 0) return -1;
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return 0;
}

// Reads n bytes at offset of the temporary file; returns 0, or -1 on failure.
int readSpillBytes(PairMatches& matches, std::uint64_t offset, void* bytes, std::size_t n) {
  int fd = fileno(matches.spill);
  char* p = static_cast<char*>(bytes);
  while (n > 0) {
    ssize_t done = pread(fd, p, n, static_cast<off_t>(offset));
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return -1;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return 0;
}

// Writes every word's held records as one block each, chained behind its
// last block; returns 0, or -1 on failure.
int writeHeldRecords(PairMatches& matches) {
  for (std::size_t w = 0; w < matches.held.size(); ++w) {
    std::string& records = matches.held[w];
    if (records.empty()) continue;
    std::uint64_t at = matches.size;
    std::uint64_t head[2] = {noRecord, records.size()};
    if (writeSpillBytes(matches, at, head, sizeof head) != 0 ||
        writeSpillBytes(matches, at + blockHead, records.data(), records.size()) != 0)
      return -1;
    if (matches.last[w] == noRecord) {
      matches.first[w] = at;
    } else if (writeSpillBytes(matches, matches.last[w], &at, sizeof at) != 0) {
      return -1;
    }
    matches.last[w] = at;
    matches.size += blockHead + records.size();
    std::string().swap(records);
  }
  matches.heldBytes = 0;
  return 0;
}

// Adds a pair to the records of distinct word w, writing all held records
// out once they pass the limit (or holding on when no temporary file can be
// made; that is not tried again); returns 0, or -1 on failure.
int addPairRecord(PairMatches& matches, std::size_t w, std::string_view term, std::string_view category) {
  std::uint64_t lengths[2] = {term.size(), category.size()};
  std::string& records = matches.held[w];
  // Room for the whole record at once: a long term appended first would
  // otherwise have its string grow again, to twice its size, for the
  // category after it.
  const std::size_t need = records.size() + sizeof lengths + term.size() + category.size();
  if (need > records.capacity()) records.reserve(std::max(need, 2 * records.capacity()));
  records.append(reinterpret_cast<const char*>(lengths), sizeof lengths).append(term).append(category);
  matches.heldBytes += sizeof lengths + term.size() + category.size();
  ++matches.pairs[w];
  if (matches.heldBytes <= heldRecordLimit || matches.spillRefused) return 0;
  if (!matches.spill) matches.spill = std::tmpfile();
  matches.spillRefused = !matches.spill;
  return matches.spill ? writeHeldRecords(matches) : 0;
}

}  // namespace

int collectPairsByResult(const char* path, const std::vector<std::string>& words,
                         PairMatches& matches) {
  WordTable table;
  buildWordTable(table, words, true);
  dropPairMatches(matches);
  matches.words.assign(table.words.begin(), table.words.end());
  matches.wordOf = table.wordOf;
  matches.pairs.assign(table.words.size(), 0);
  matches.held.assign(table.words.size(), std::string());
  matches.first.assign(table.words.size(), noRecord);
  matches.last.assign(table.words.size(), noRecord);
  bool keptAll = true;
  bool readAll = true;          // every matched pair's term and category could be read again
  std::string term, category;  // a matched pair's term and category, read whole
  int failure = 0;
  int rc = readPairs(path, findPrefixLimit(table.words),
                     [&](const WalkedToken& termOf, std::string_view result, const WalkedToken& categoryOf) {
                       std::int32_t i = findWord(table, result);
                       if (i < 0 || !keptAll || !readAll) return;
                       readAll = readWhole(termOf, term) == 0 && readWhole(categoryOf, category) == 0;
                       keptAll = !readAll || addPairRecord(matches, static_cast<std::size_t>(i), term, category) == 0;
                       if (!readAll || !keptAll) failure = errno ? errno : EIO;
                     });
  if (rc < 0) return -1;
  errno = failure;
  if (!readAll) return -1;
  return keptAll ? 0 : pairRecordsLost;
}

int readPairBlock(PairMatches& matches, std::uint64_t offset, std::string& records, std::uint64_t& next) {
  std::uint64_t head[2];
  if (readSpillBytes(matches, offset, head, sizeof head) != 0) return -1;
  records.resize(head[1]);
  if (readSpillBytes(matches, offset + blockHead, records.data(), records.size()) != 0) return -1;
  next = head[0];
  return 0;
}

void dropPairMatches(PairMatches& matches) {
  if (matches.spill) std::fclose(matches.spill);
  matches = PairMatches{};
}

namespace {

// One suggestion so far: its distance and where it was met.
struct Suggestion {
  std::size_t distance;
  std::string item;
};

// Adds item at distance to the nearest-first list, unless it is already
// there or farther than every one of a full list; returns nothing.
void offerSuggestion(std::vector<Suggestion>& list, std::string_view item, std::size_t distance) {
  for (const Suggestion& s : list)
    if (s.item == item) return;
  if (list.size() == suggestionLimit && list.back().distance <= distance) return;
  if (list.size() == suggestionLimit) list.pop_back();
  // After every one at the same distance: those were met earlier in the file.
  auto at = std::upper_bound(list.begin(), list.end(), distance,
                             [](std::size_t d, const Suggestion& s) { return d < s.distance; });
  list.insert(at, Suggestion{distance, std::string(item)});
}

// Words longer than this are not indexed by their deletions.
constexpr std::size_t indexedLength = 24;

// Calls visit(variant) for s and for every string made from s by deleting
// one or two of its bytes (some more than once); returns nothing.
template <class Visit>
void forEachDeletion(std::string_view s, std::string& scratch, Visit visit) {
  visit(s);
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string one = std::string(s.substr(0, i)).append(s.substr(i + 1));
    visit(std::string_view(one));
    for (std::size_t j = i; j < one.size(); ++j) {
      scratch.assign(one, 0, j).append(one, j + 1);
      visit(std::string_view(scratch));
    }
  }
}

// One deletion of a word: the hash of the string left and the word's index.
struct DeletionEntry {
  std::uint64_t hash;
  std::uint32_t word;
};

// The deletions of the indexed words in an open-addressing table.
struct DeletionIndex {
  std::vector<DeletionEntry> slots;  // word noWord: free; a power of two in size
};

constexpr std::uint32_t noWord = ~std::uint32_t{0};

// Places every entry in the index; returns nothing.
void buildDeletionIndex(DeletionIndex& index, const std::vector<DeletionEntry>& entries) {
  std::size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  index.slots.assign(size, DeletionEntry{0, noWord});
  std::size_t mask = size - 1;
  for (const DeletionEntry& entry : entries) {
    std::size_t at = entry.hash & mask;
    while (index.slots[at].word != noWord) at = (at + 1) & mask;
    index.slots[at] = entry;
  }
}

// Calls meet(word) for every indexed word with a deletion of this hash;
// returns nothing.
template <class Meet>
void findDeletions(const DeletionIndex& index, std::uint64_t hash, Meet meet) {
  std::size_t mask = index.slots.size() - 1;
  for (std::size_t at = hash & mask; index.slots[at].word != noWord; at = (at + 1) & mask)
    if (index.slots[at].hash == hash) meet(index.slots[at].word);
}

}  // namespace

int suggestItems(const char* path, const std::vector<std::string>& words, bool fromResults,
                 std::vector<std::vector<std::string>>& suggestions) {
  WordTable table;
  buildWordTable(table, words, false);
  const std::size_t count = table.words.size();
  // Two strings are within two edits of each other only when deleting at
  // most two bytes from each can make them equal.  So the words up to
  // indexedLength bytes are indexed by the hashes of those deletions, and
  // an item only meets the words that share one of its own; every such
  // meeting is then measured.  Longer words, rare and costly to index, are
  // measured against every item of a near length.
  std::vector<DeletionEntry> entries;
  std::vector<std::vector<std::uint32_t>> longByLength;
  std::size_t shortest = ~std::size_t{0}, longestIndexed = 0, longest = 0;
  std::string scratch;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view word = table.words[i];
    longest = std::max(longest, word.size());
    if (word.size() > indexedLength) {
      if (longByLength.size() <= word.size()) longByLength.resize(word.size() + 1);
      longByLength[word.size()].push_back(i);
      continue;
    }
    shortest = std::min(shortest, word.size());
    longestIndexed = std::max(longestIndexed, word.size());
    forEachDeletion(word, scratch, [&](std::string_view variant) {
      entries.push_back({std::hash<std::string_view>{}(variant), i});
    });
  }
  DeletionIndex index;
  buildDeletionIndex(index, entries);
  std::vector<std::vector<Suggestion>> lists(count);
  std::vector<std::uint64_t> lastMet(count, 0);  // serial of the last item that met each word
  std::uint64_t serial = 0;

  auto measure = [&](std::uint32_t i, std::string_view item) {
    std::vector<Suggestion>& list = lists[i];
    std::size_t limit = suggestionDistance;
    // A full list only takes an item nearer than its farthest one.
    if (list.size() == suggestionLimit) {
      if (list.back().distance == 0) return;
      limit = list.back().distance - 1;
    }
    std::size_t d = countEdits(table.words[i], item, limit);
    if (d <= limit) offerSuggestion(list, item, d);
  };
  auto consider = [&](std::string_view item) {
    ++serial;
    if (!entries.empty() && item.size() + suggestionDistance >= shortest &&
        item.size() <= longestIndexed + suggestionDistance) {
      forEachDeletion(item, scratch, [&](std::string_view variant) {
        findDeletions(index, std::hash<std::string_view>{}(variant), [&](std::uint32_t i) {
          if (lastMet[i] == serial) return;
          lastMet[i] = serial;
          measure(i, item);
        });
      });
    }
    if (item.size() + suggestionDistance > indexedLength && item.size() <= longest + suggestionDistance) {
      std::size_t low = item.size() > suggestionDistance ? item.size() - suggestionDistance : 0;
      std::size_t high = std::min(longByLength.size(), item.size() + suggestionDistance + 1);
      for (std::size_t length = low; length < high; ++length)
        for (std::uint32_t i : longByLength[length]) measure(i, item);
    }
  };
  // An item too long to be near any word is cut by the walk to a length
  // that is not near one either.
  int rc = readPairs(path, findPrefixLimit(table.words),
                     [&](const WalkedToken& term, std::string_view result, const WalkedToken&) {
                       consider(fromResults ? result : term.bytes);
                     });
  if (rc < 0) return -1;
  std::vector<std::vector<std::string>> found;
  found.reserve(table.wordOf.size());
  for (std::uint32_t i : table.wordOf) {
    std::vector<std::string> items;
    for (const Suggestion& s : lists[i]) items.push_back(s.item);
    found.push_back(std::move(items));
  }
  suggestions.swap(found);
  return 0;
}
