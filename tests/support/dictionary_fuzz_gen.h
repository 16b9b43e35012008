// Seeded generators of dictionary files for differential tests: small files
// with headers in odd places, files with tokens longer than the token reader's
// buffer, and files with tokens placed across its block edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A small deterministic random source (splitmix64), the same on every platform.
struct FuzzRandom {
  std::uint64_t state = 0;
};

// A generated dictionary file and what is known about its contents.
struct FuzzDictionary {
  std::string bytes;                       // the file's contents
  std::vector<std::string> tokens;         // its tokens in file order
  std::vector<std::string> preferred;      // tokens and near misses worth looking up often
};

// Advances the random source; returns the next 64 random bits.
std::uint64_t nextRandom(FuzzRandom& random);
// Returns a number from 0 to bound - 1 (0 when bound is 0).
std::uint64_t pickBelow(FuzzRandom& random, std::uint64_t bound);
// Returns true with the given chance in percent.
bool chance(FuzzRandom& random, int percent);
// Mixes a seed with a stream number; returns a well-spread seed.
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t stream);

// Makes one token: mostly small letters, at times capitals, digits, '#',
// bytes from 0x80 up, NUL and control bytes that are not whitespace; returns it.
std::string makeWord(FuzzRandom& random);
// Makes a token close to but different from original (a prefix, a suffix, a
// byte changed, added or in another case); returns it, never empty.
std::string makeNearMiss(FuzzRandom& random, std::string_view original);

// Builds a dictionary of at most maxSections sections of at most 2 * maxItems
// items, with headers in odd places, empty sections, "#end" missing, early or
// followed by tokens, and every kind of separator; returns it.
FuzzDictionary generateSmallDictionary(FuzzRandom& random, int maxSections, int maxItems);
// Builds a dictionary holding a few long tokens (about as long as the most
// the reader carries from one block into the next, as long as a block, or
// longer) as terms, results, category names (some replaced by a later header,
// never to be seen), first or last token; returns it.
FuzzDictionary generateLongTokenDictionary(FuzzRandom& random);
// Builds a dictionary just over edgeCount reader blocks, with tokens, markers
// and whitespace runs packed around each block edge; returns it.
FuzzDictionary generateBlockEdgeDictionary(FuzzRandom& random, int edgeCount);

// Chooses an entry to look up: a token of the file, a preferred one, "#",
// "#end", a near miss, an absent word or one with bytes from 0x80 up; returns it.
std::string chooseEntry(FuzzRandom& random, const std::vector<std::string>& tokens,
                        const std::vector<std::string>& preferred);

// Writes bytes in a readable form (\n, \t, \xHH, ...), keeping the head and the
// tail when longer than limit; returns the text.
std::string escapeBytes(std::string_view bytes, std::size_t limit);
