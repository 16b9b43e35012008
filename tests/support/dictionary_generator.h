// Seeded dictionary generators, one random source under all of them, so
// that the same seed gives the same bytes on every platform.  Two families:
// dictionaries of a given size in the real format (sections under
// "# category" headers every couple of hundred lines, short terms and units,
// some bytes from 0x80 up, "# #end" last) and word lists for piped sessions,
// which the benchmarks time; and small files in the shapes that are hard for
// a lookup (headers in odd places, tokens longer than the token reader's
// buffer, tokens placed across its block edges), which the differential
// tests and fuzzers hold the fast lookup against the reference on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// ---- the random source -----------------------------------------------------

// A small deterministic random source (splitmix64).
struct SeededRandom {
  std::uint64_t state = 0;
};

// Advances the random source; returns the next 64 random bits.
std::uint64_t nextRandom(SeededRandom& random);
// Returns a number from 0 to bound - 1 (0 when bound is 0).
std::uint64_t pickBelow(SeededRandom& random, std::uint64_t bound);
// Returns true with the given chance in percent.
bool chance(SeededRandom& random, int percent);
// Mixes a seed with a stream number; returns a well-spread seed.
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t stream);

// ---- dictionaries in the real format, and session words ---------------------

// What a generated dictionary holds that a benchmark needs to know.
struct GeneratedDictionary {
  std::uint64_t bytes = 0;          // size of the file written
  std::uint64_t tokens = 0;         // tokens in it, the two of "# #end" included
  std::uint64_t lines = 0;          // lines in it
  std::string middleTerm;           // a term that occurs once, near the file's middle byte
  std::string middleResult;         // the unit that follows it
  std::string middleCategory;       // the category of its section
  std::uint64_t middleOffset = 0;   // byte offset of middleTerm in the file
  std::string missingTerm;          // a term of the same shape that occurs nowhere
};

// Writes a dictionary of about targetBytes bytes (never less than one
// section) to out, drawn from seed; returns 0, or -1 when a write fails.
int generateDictionary(std::FILE* out, std::uint64_t targetBytes, std::uint64_t seed,
                       GeneratedDictionary& info);
// Writes a dictionary to the file at path; returns 0, or -1 on failure.
int generateDictionaryFile(const char* path, std::uint64_t targetBytes, std::uint64_t seed,
                           GeneratedDictionary& info);

// Reads a whole file into bytes; returns 0, or -1 when it cannot be read.
int readWholeFile(const char* path, std::string& bytes);

// Makes a token of length bytes cycling, from phase on, through every byte
// value but the six whitespace bytes (NUL and 0x80 to 0xff included), so
// that a piece lost, doubled or moved inside it changes it; returns it.
std::string makeCyclingToken(std::size_t length, std::size_t phase = 0);
// Splits bytes into tokens at the six whitespace bytes; returns views of
// them, in order.
std::vector<std::string_view> splitTokens(std::string_view bytes);
// Collects the English terms of a dictionary's bytes: the first token of
// every pair in every section before "#end"; returns them in file order.
std::vector<std::string> dictionaryTerms(const std::string& bytes);
// Makes a session's words: count terms drawn evenly from terms, of which
// about missingPercent in a hundred are changed into terms that are not
// tokens of the dictionary; with wordEvery > 0 a "#w" follows every
// wordEvery terms and a "#g" every groupEvery "#w" (when groupEvery > 0).
// Returns the words, one per line.
std::string sessionWords(const std::string& dictionaryBytes, std::uint64_t count, std::uint64_t seed,
                         int missingPercent, int wordEvery, int groupEvery);

// ---- dictionaries in the shapes hard for a lookup ---------------------------

// A generated dictionary file and what is known about its contents.
struct ShapedDictionary {
  std::string bytes;                       // the file's contents
  std::vector<std::string> tokens;         // its tokens in file order
  std::vector<std::string> preferred;      // tokens and near misses worth looking up often
};

// Makes one token: mostly small letters, at times capitals, digits, '#',
// bytes from 0x80 up, NUL and control bytes that are not whitespace; returns it.
std::string makeWord(SeededRandom& random);
// Makes a token close to but different from original (a prefix, a suffix, a
// byte changed, added or in another case); returns it, never empty.
std::string makeNearMiss(SeededRandom& random, std::string_view original);

// Builds a dictionary of at most maxSections sections of at most 2 * maxItems
// items, with headers in odd places, empty sections, "#end" missing, early or
// followed by tokens, and every kind of separator; returns it.
ShapedDictionary generateSmallDictionary(SeededRandom& random, int maxSections, int maxItems);
// Builds a dictionary holding a few long tokens (about as long as the most
// the reader carries from one block into the next, as long as a block, or
// longer) as terms, results, category names (some replaced by a later header,
// never to be seen), first or last token; returns it.
ShapedDictionary generateLongTokenDictionary(SeededRandom& random);
// Builds a dictionary of long runs of near misses of one word, most with an
// inner byte changed (now and then to '#'), with the word itself, headers,
// runs of other words and wide gaps of whitespace between them; the word
// and some of its near misses are preferred.  Returns it.
ShapedDictionary generateNearMissDictionary(SeededRandom& random);
// Builds a dictionary just over edgeCount reader blocks, with tokens, markers
// and whitespace runs packed around each block edge; returns it.
ShapedDictionary generateBlockEdgeDictionary(SeededRandom& random, int edgeCount);

// Chooses an entry to look up: a token of the file, a preferred one, "#",
// "#end", a near miss, an absent word or one with bytes from 0x80 up; returns it.
std::string chooseEntry(SeededRandom& random, const std::vector<std::string>& tokens,
                        const std::vector<std::string>& preferred);

// Writes bytes in a readable form (\n, \t, \xHH, ...), keeping the head and the
// tail when longer than limit; returns the text.
std::string escapeBytes(std::string_view bytes, std::size_t limit);
