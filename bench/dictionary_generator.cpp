#include "dictionary_generator.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "dictionary/token_reader.h"

namespace {

constexpr std::string_view consonants = "bdfgklmnprstvz";
constexpr std::string_view vowels = "aeiou";
constexpr std::string_view finals = "nrsl";
// Accented vowels in UTF-8, so that units carry bytes from 0x80 up.
constexpr std::string_view accented[] = {"\xC3\xA1", "\xC3\xA9", "\xC3\xAD", "\xC3\xB3",
                                         "\xC3\xBA", "\xC3\xB8", "\xC3\xA5"};
constexpr std::string_view categories[] = {
    "noun",         "verb",   "adjective", "adverb",   "pronoun",  "number",
    "conjunction",  "preposition", "interjection", "prefix", "subgroup",
    "disambiguation_of_entries"};
constexpr std::string_view endHeader = "# #end\n";
// Bytes gathered before they are written out.
constexpr std::size_t chunkBytes = 1 << 20;

// Makes a term of the given number of syllables, 1 to 4 drawn when 0; returns it.
std::string makeTerm(BenchRandom& random, int syllables) {
  if (syllables == 0) {
    std::uint64_t roll = pickBelow(random, 100);
    syllables = roll < 10 ? 1 : roll < 50 ? 2 : roll < 85 ? 3 : 4;
  }
  std::string term;
  for (int i = 0; i < syllables; ++i) {
    term += consonants[pickBelow(random, consonants.size())];
    term += vowels[pickBelow(random, vowels.size())];
  }
  if (pickBelow(random, 4) == 0) term += finals[pickBelow(random, finals.size())];
  return term;
}

// Makes a short unit, at times with accented vowels or a stray byte from
// 0x80 up; returns it.
std::string makeUnit(BenchRandom& random) {
  std::string unit;
  int syllables = 1 + static_cast<int>(pickBelow(random, 2));
  for (int i = 0; i < syllables; ++i) {
    unit += consonants[pickBelow(random, consonants.size())];
    if (pickBelow(random, 100) < 6) {
      unit += accented[pickBelow(random, std::size(accented))];
    } else {
      unit += vowels[pickBelow(random, vowels.size())];
    }
  }
  if (pickBelow(random, 100) == 0) unit += static_cast<char>(0x80 + pickBelow(random, 128));
  return unit;
}

// Where a dictionary being written stands.
struct Writer {
  std::FILE* out = nullptr;
  std::string chunk;         // bytes not yet written
  bool failed = false;       // a write failed
  GeneratedDictionary* info = nullptr;
};

// Adds bytes to the file, writing out full chunks; returns nothing.
void emit(Writer& w, std::string_view bytes) {
  w.chunk += bytes;
  w.info->bytes += bytes.size();
  if (w.chunk.size() >= chunkBytes) {
    if (std::fwrite(w.chunk.data(), 1, w.chunk.size(), w.out) != w.chunk.size()) w.failed = true;
    w.chunk.clear();
  }
}

// Adds one line of two tokens; returns nothing.
void emitPair(Writer& w, std::string_view term, char separator, std::string_view result) {
  emit(w, term);
  emit(w, std::string_view(&separator, 1));
  emit(w, result);
  emit(w, "\n");
  w.info->tokens += 2;
  w.info->lines += 1;
}

// Splits bytes into tokens at the six whitespace bytes; returns them in order.
std::vector<std::string_view> splitTokens(const std::string& bytes) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < bytes.size()) {
    while (i < bytes.size() && isTokenSpace(static_cast<unsigned char>(bytes[i]))) ++i;
    std::size_t start = i;
    while (i < bytes.size() && !isTokenSpace(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i > start) tokens.emplace_back(bytes.data() + start, i - start);
  }
  return tokens;
}

}  // namespace

// Advances the random source; returns the next 64 random bits.
std::uint64_t nextRandom(BenchRandom& random) {
  std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Returns a number from 0 to bound - 1 (0 when bound is 0).
std::uint64_t pickBelow(BenchRandom& random, std::uint64_t bound) {
  return bound == 0 ? 0 : nextRandom(random) % bound;
}

// Writes a dictionary of about targetBytes bytes to out; returns 0, or -1 when a write fails.
int generateDictionary(std::FILE* out, std::uint64_t targetBytes, std::uint64_t seed,
                       GeneratedDictionary& info) {
  info = GeneratedDictionary{};
  BenchRandom random{seed};
  Writer w;
  w.out = out;
  w.info = &info;
  w.chunk.reserve(chunkBytes + 256);
  // The two terms the benchmarks look for have the shape of ordinary terms,
  // so a scanner's filter meets as many near candidates as with real words.
  info.middleTerm = makeTerm(random, 3);
  do {
    info.missingTerm = makeTerm(random, 3);
  } while (info.missingTerm == info.middleTerm);
  info.middleResult = makeUnit(random);

  bool middleWritten = false;
  bool full = false;
  while (!full) {
    std::string_view name = categories[pickBelow(random, std::size(categories))];
    emit(w, "# ");
    emit(w, name);
    emit(w, "\n");
    info.tokens += 2;
    info.lines += 1;
    std::uint64_t sectionLines = 150 + pickBelow(random, 101);
    for (std::uint64_t k = 0; k < sectionLines; ++k) {
      if (!middleWritten && info.bytes >= targetBytes / 2) {
        info.middleOffset = info.bytes;
        info.middleCategory = std::string(name);
        emitPair(w, info.middleTerm, ' ', info.middleResult);
        middleWritten = true;
      } else {
        std::string term;
        do {
          term = makeTerm(random, 0);
        } while (term == info.middleTerm || term == info.missingTerm);
        char separator = pickBelow(random, 20) == 0 ? '\t' : ' ';
        emitPair(w, term, separator, makeUnit(random));
      }
      if (middleWritten && info.bytes + endHeader.size() >= targetBytes) {
        full = true;
        break;
      }
    }
    if (!full && pickBelow(random, 3) == 0) {
      emit(w, "\n");
      info.lines += 1;
    }
  }
  emit(w, endHeader);
  info.tokens += 2;
  info.lines += 1;
  if (!w.chunk.empty() && std::fwrite(w.chunk.data(), 1, w.chunk.size(), out) != w.chunk.size()) {
    w.failed = true;
  }
  return w.failed ? -1 : 0;
}

// Writes a dictionary to the file at path; returns 0, or -1 on failure.
int generateDictionaryFile(const char* path, std::uint64_t targetBytes, std::uint64_t seed,
                           GeneratedDictionary& info) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return -1;
  int rc = generateDictionary(out, targetBytes, seed, info);
  if (std::fclose(out) != 0) rc = -1;
  return rc;
}

// Collects the English terms of a dictionary's bytes; returns them in file order.
std::vector<std::string> dictionaryTerms(const std::string& bytes) {
  std::vector<std::string> terms;
  std::vector<std::string_view> tokens = splitTokens(bytes);
  bool inSection = false;
  std::size_t item = 0;  // position of the next token within its section's items
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "#" && (!inSection || item % 2 == 0)) {
      if (i + 1 >= tokens.size() || tokens[i + 1] == "#end") break;
      ++i;
      inSection = true;
      item = 0;
      continue;
    }
    if (inSection && item % 2 == 0) terms.emplace_back(tokens[i]);
    ++item;
  }
  return terms;
}

// Makes a session's words, one per line; returns them.
std::string sessionWords(const std::string& dictionaryBytes, std::uint64_t count, std::uint64_t seed,
                         int missingPercent, int wordEvery, int groupEvery) {
  std::vector<std::string> terms = dictionaryTerms(dictionaryBytes);
  std::vector<std::string_view> tokens = splitTokens(dictionaryBytes);
  std::unordered_set<std::string_view> known(tokens.begin(), tokens.end());
  BenchRandom random{seed};
  std::string words;
  std::uint64_t wordEnds = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string word = terms.empty() ? std::string("zo") : terms[pickBelow(random, terms.size())];
    if (static_cast<int>(pickBelow(random, 100)) < missingPercent) {
      // A typing slip: one more syllable, until the dictionary lacks it.
      do {
        word += consonants[pickBelow(random, consonants.size())];
        word += vowels[pickBelow(random, vowels.size())];
      } while (known.count(word) != 0);
    }
    words += word;
    words += '\n';
    if (wordEvery > 0 && (i + 1) % static_cast<std::uint64_t>(wordEvery) == 0) {
      words += "#w\n";
      ++wordEnds;
      if (groupEvery > 0 && wordEnds % static_cast<std::uint64_t>(groupEvery) == 0) words += "#g\n";
    }
  }
  return words;
}

// Reads a whole file into bytes; returns 0, or -1 when it cannot be read.
int readWholeFile(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return 0;
}
