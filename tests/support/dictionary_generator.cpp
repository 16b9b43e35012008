#include "dictionary_generator.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "scan/token_reader.h"

std::uint64_t nextRandom(SeededRandom& random) {
  std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t pickBelow(SeededRandom& random, std::uint64_t bound) {
  if (bound == 0) return 0;
  return nextRandom(random) % bound;
}

bool chance(SeededRandom& random, int percent) {
  return pickBelow(random, 100) < static_cast<std::uint64_t>(percent);
}

std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t stream) {
  SeededRandom random{seed ^ (stream * 0xD1B54A32D192ED03ull)};
  nextRandom(random);
  return nextRandom(random);
}

// ---- dictionaries in the real format, and session words ---------------------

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
std::string makeTerm(SeededRandom& random, int syllables) {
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
std::string makeUnit(SeededRandom& random) {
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

// Adds bytes to the file, writing out full chunks.
void emit(Writer& w, std::string_view bytes) {
  w.chunk += bytes;
  w.info->bytes += bytes.size();
  if (w.chunk.size() >= chunkBytes) {
    if (std::fwrite(w.chunk.data(), 1, w.chunk.size(), w.out) != w.chunk.size()) w.failed = true;
    w.chunk.clear();
  }
}

// Adds one line of two tokens.
void emitPair(Writer& w, std::string_view term, char separator, std::string_view result) {
  emit(w, term);
  emit(w, std::string_view(&separator, 1));
  emit(w, result);
  emit(w, "\n");
  w.info->tokens += 2;
  w.info->lines += 1;
}

}  // namespace

std::string makeCyclingToken(std::size_t length, std::size_t phase) {
  static const std::string bytes = [] {
    std::string b;
    for (int c = 0; c < 256; ++c)
      if (c != ' ' && (c < '\t' || c > '\r')) b += static_cast<char>(c);
    return b;
  }();
  std::string token(length, '\0');
  for (std::size_t i = 0; i < length; ++i) token[i] = bytes[(i + phase) % bytes.size()];
  return token;
}

std::vector<std::string_view> splitTokens(std::string_view bytes) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < bytes.size()) {
    while (i < bytes.size() && isTokenSpace(static_cast<unsigned char>(bytes[i]))) ++i;
    std::size_t start = i;
    while (i < bytes.size() && !isTokenSpace(static_cast<unsigned char>(bytes[i]))) ++i;
    if (i > start) tokens.push_back(bytes.substr(start, i - start));
  }
  return tokens;
}

int generateDictionary(std::FILE* out, std::uint64_t targetBytes, std::uint64_t seed,
                       GeneratedDictionary& info) {
  info = GeneratedDictionary{};
  SeededRandom random{seed};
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

int generateDictionaryFile(const char* path, std::uint64_t targetBytes, std::uint64_t seed,
                           GeneratedDictionary& info) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return -1;
  int rc = generateDictionary(out, targetBytes, seed, info);
  if (std::fclose(out) != 0) rc = -1;
  return rc;
}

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

std::string sessionWords(const std::string& dictionaryBytes, std::uint64_t count, std::uint64_t seed,
                         int missingPercent, int wordEvery, int groupEvery) {
  std::vector<std::string> terms = dictionaryTerms(dictionaryBytes);
  std::vector<std::string_view> tokens = splitTokens(dictionaryBytes);
  std::unordered_set<std::string_view> known(tokens.begin(), tokens.end());
  SeededRandom random{seed};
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

int readWholeFile(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return 0;
}

// ---- dictionaries in the shapes hard for a lookup ---------------------------

namespace {

// The six bytes that separate tokens.
constexpr char spaceBytes[] = {' ', '\t', '\n', '\r', '\v', '\f'};

// Returns a random byte that does not separate tokens.
char makeTokenByte(SeededRandom& random) {
  const std::uint64_t kind = pickBelow(random, 100);
  if (kind < 70) return static_cast<char>('a' + pickBelow(random, 26));
  if (kind < 78) return static_cast<char>('A' + pickBelow(random, 26));
  if (kind < 84) return static_cast<char>('0' + pickBelow(random, 10));
  if (kind < 88) {
    constexpr std::string_view punctuation = "#_-'.,!?/\\\"";
    return punctuation[pickBelow(random, punctuation.size())];
  }
  if (kind < 95) return static_cast<char>(0x80 + pickBelow(random, 128));
  if (kind < 97) return '\0';
  // Control bytes that are not whitespace, 0x1C..0x1F and DEL included.
  constexpr char controls[] = {1, 2, 7, 8, 14, 27, 28, 29, 30, 31, 127};
  return controls[pickBelow(random, sizeof controls)];
}

// Makes a token of exactly length bytes, mostly small letters; returns it.
std::string makeWordOfLength(SeededRandom& random, std::size_t length) {
  std::string word;
  word.reserve(length);
  const bool plain = chance(random, 70);
  for (std::size_t i = 0; i < length; ++i) {
    word += plain && !chance(random, 2) ? static_cast<char>('a' + pickBelow(random, 26))
                                        : makeTokenByte(random);
  }
  return word;
}

// Appends a separator: mostly one blank or line feed, else a run of the six bytes.
void appendSeparator(std::string& bytes, SeededRandom& random) {
  const std::uint64_t kind = pickBelow(random, 100);
  if (kind < 60) {
    bytes += ' ';
  } else if (kind < 75) {
    bytes += '\n';
  } else {
    const std::uint64_t length = 1 + pickBelow(random, 6);
    for (std::uint64_t i = 0; i < length; ++i) bytes += spaceBytes[pickBelow(random, 6)];
  }
}

// Appends whitespace bytes until bytes holds exactly size bytes.
void appendSpaceTo(std::string& bytes, SeededRandom& random, std::size_t size) {
  while (bytes.size() < size) bytes += spaceBytes[pickBelow(random, 6)];
}

// Appends a token after a separator (none before the file's first byte).
void pushToken(ShapedDictionary& dictionary, SeededRandom& random, std::string_view tok) {
  if (!dictionary.bytes.empty()) appendSeparator(dictionary.bytes, random);
  dictionary.bytes += tok;
  dictionary.tokens.emplace_back(tok);
}

// Appends a token right where the bytes end; the caller has put whitespace before it.
void pushTokenHere(ShapedDictionary& dictionary, std::string_view tok) {
  dictionary.bytes += tok;
  dictionary.tokens.emplace_back(tok);
}

// Appends the file's end: a line feed, nothing, or a run of whitespace.
void appendFileEnd(ShapedDictionary& dictionary, SeededRandom& random) {
  const std::uint64_t kind = pickBelow(random, 100);
  if (kind < 50) {
    dictionary.bytes += '\n';
  } else if (kind >= 70) {
    appendSeparator(dictionary.bytes, random);
  }
}

// Makes a category name: a free word or one of the names with a meaning of their own.
std::string makeCategoryName(SeededRandom& random) {
  constexpr const char* names[] = {"noun", "verb", "subgroup", "prefix",
                                   "disambiguation_of_entries", "#end", "#", "##",
                                   "#en", "#end#", "#END"};
  if (chance(random, 40)) return names[pickBelow(random, std::size(names))];
  return makeWord(random);
}

// Makes a short filler token from the pool or fresh; returns it.
std::string makeFiller(SeededRandom& random, const std::vector<std::string>& pool) {
  if (chance(random, 85)) return pool[pickBelow(random, pool.size())];
  return makeWordOfLength(random, 1 + pickBelow(random, 12));
}

// Appends filler items (and now and then a header) until the bytes reach
// about size - 40, then whitespace up to exactly size; at times the gap is
// closed by one token so that a single separator byte precedes size.
void padTo(ShapedDictionary& dictionary, SeededRandom& random, const std::vector<std::string>& pool,
           std::size_t size) {
  while (dictionary.bytes.size() + 40 < size) {
    // A category name may be 200 bytes long: room for it is kept.
    if (dictionary.bytes.size() + 300 < size && chance(random, 1)) {
      pushToken(dictionary, random, "#");
      pushToken(dictionary, random, makeCategoryName(random));
    }
    pushToken(dictionary, random, makeFiller(random, pool));
  }
  if (dictionary.bytes.size() + 3 <= size && chance(random, 50)) {
    dictionary.bytes += ' ';
    pushTokenHere(dictionary, makeWordOfLength(random, size - dictionary.bytes.size() - 1));
  }
  appendSpaceTo(dictionary.bytes, random, size);
}

// Appends a dense run of short tokens, markers and whitespace runs, each one
// remembered as preferred, as long as the bytes stay within size.
void packTokensTo(ShapedDictionary& dictionary, SeededRandom& random,
                  const std::vector<std::string>& pool, std::size_t size) {
  while (true) {
    std::string gap;
    appendSeparator(gap, random);
    if (chance(random, 15)) {
      const std::size_t run = 1 + pickBelow(random, chance(random, 20) ? 300 : 8);
      appendSpaceTo(gap, random, gap.size() + run);
    }
    const std::uint64_t kind = pickBelow(random, 100);
    std::string tok;
    if (kind < 8) {
      tok = "#";
    } else if (kind < 12) {
      tok = makeCategoryName(random);
    } else if (kind < 18) {
      tok = makeWordOfLength(random, 100 + pickBelow(random, 3000));
    } else if (kind < 40) {
      tok = pool[pickBelow(random, pool.size())];
    } else {
      tok = makeWordOfLength(random, 1 + pickBelow(random, 40));
    }
    if (dictionary.bytes.size() + gap.size() + tok.size() > size) return;
    dictionary.bytes += gap;
    pushTokenHere(dictionary, tok);
    dictionary.preferred.push_back(tok);
  }
}

// Makes a long token: about as long as the most the reader carries from one
// block into the next, as long as a block, one byte more or less, up to
// 100 KiB longer, or longer than two blocks; returns it.
std::string makeLongToken(SeededRandom& random) {
  std::size_t length = tokenBlockSize + 1 + pickBelow(random, 100 * 1024);
  const std::uint64_t kind = pickBelow(random, 100);
  if (kind < 25) {
    length = tokenCarryLimit - 2 + pickBelow(random, 5);
  } else if (kind < 45) {
    length = tokenBlockSize - 1 + pickBelow(random, 3);
  } else if (kind < 55) {
    length = 2 * tokenBlockSize + pickBelow(random, tokenBlockSize);
  }
  // Described sparsely: a word of 64 bytes, then a run of letters 61 bytes
  // long repeated (so that it never lines up with the scanner's 64-byte
  // chunks) with a few bytes changed; a byte at a time, the generation
  // would cost more than the lookups it feeds.
  std::string word = makeWordOfLength(random, 64);
  std::string run(61, 'a');
  for (char& c : run) c = static_cast<char>('a' + pickBelow(random, 26));
  word.reserve(length + run.size());
  while (word.size() < length) word += run;
  word.resize(length);
  const std::uint64_t changes = pickBelow(random, 4);
  for (std::uint64_t i = 0; i < changes; ++i)
    word[pickBelow(random, word.size())] = static_cast<char>('a' + pickBelow(random, 26));
  if (chance(random, 50)) word[pickBelow(random, word.size())] = makeTokenByte(random);
  return word;
}

}  // namespace

std::string makeWord(SeededRandom& random) {
  const std::uint64_t kind = pickBelow(random, 100);
  std::size_t length = 1 + pickBelow(random, 6);
  if (kind >= 95) {
    length = 1 + pickBelow(random, 200);
  } else if (kind >= 70) {
    length = 1 + pickBelow(random, 20);
  }
  return makeWordOfLength(random, length);
}

std::string makeNearMiss(SeededRandom& random, std::string_view original) {
  std::string word(original);
  if (word.empty()) return "x";
  const std::size_t at = pickBelow(random, word.size());
  switch (pickBelow(random, 7)) {
    case 0:  // a proper prefix
      if (word.size() > 1) return word.substr(0, 1 + pickBelow(random, word.size() - 1));
      return word + "x";
    case 1:  // a proper suffix
      if (word.size() > 1) return word.substr(1 + pickBelow(random, word.size() - 1));
      return "x" + word;
    case 2: {  // another case for one letter, else another byte
      const char c = word[at];
      if (c >= 'a' && c <= 'z') {
        word[at] = static_cast<char>(c - 'a' + 'A');
      } else if (c >= 'A' && c <= 'Z') {
        word[at] = static_cast<char>(c - 'A' + 'a');
      } else {
        word[at] = static_cast<char>(c ^ 0x01);
        // '!' and backspace would become whitespace, which splits the token.
        if (word[at] == ' ' || word[at] == '\t') word[at] = 'x';
      }
      return word;
    }
    case 3:  // the last byte changed
      word.back() = word.back() == 'q' ? 'r' : 'q';
      return word;
    case 4:  // the first byte changed
      word.front() = word.front() == '\x80' ? '\x81' : '\x80';
      return word;
    case 5:
      return word + makeTokenByte(random);
    default:
      return makeTokenByte(random) + word;
  }
}

ShapedDictionary generateSmallDictionary(SeededRandom& random, int maxSections, int maxItems) {
  ShapedDictionary dictionary;
  std::vector<std::string> pool(3 + pickBelow(random, 20));
  for (std::string& word : pool) word = makeWord(random);
  std::vector<std::string> categories(1 + pickBelow(random, 5));
  for (std::string& name : categories) name = makeCategoryName(random);
  auto makeItem = [&]() -> std::string {
    const std::uint64_t kind = pickBelow(random, 100);
    if (kind < 2) return "#";
    if (kind < 4) return "#end";
    if (kind < 74) return pool[pickBelow(random, pool.size())];
    return makeWord(random);
  };

  if (chance(random, 25)) appendSeparator(dictionary.bytes, random);
  if (chance(random, 15)) {
    const std::uint64_t early = 1 + pickBelow(random, 4);
    for (std::uint64_t i = 0; i < early; ++i) pushToken(dictionary, random, makeItem());
  }
  const bool noHeaders = chance(random, 8);
  const std::uint64_t sections =
      noHeaders ? 0 : pickBelow(random, static_cast<std::uint64_t>(maxSections) + 1);
  for (std::uint64_t s = 0; s < sections; ++s) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, categories[pickBelow(random, categories.size())]);
    if (chance(random, 8)) pushToken(dictionary, random, "#");
    std::uint64_t items = 0;
    if (!chance(random, 12)) {
      const std::uint64_t most = static_cast<std::uint64_t>(maxItems);
      items = chance(random, 80) ? 2 * (1 + pickBelow(random, most)) : 1 + pickBelow(random, 2 * most);
    }
    for (std::uint64_t i = 0; i < items; ++i) pushToken(dictionary, random, makeItem());
    if (s + 1 < sections && chance(random, 5)) {
      pushToken(dictionary, random, "#");
      pushToken(dictionary, random, "#end");
    }
  }
  if (noHeaders && dictionary.tokens.empty()) {
    const std::uint64_t items = pickBelow(random, 8);
    for (std::uint64_t i = 0; i < items; ++i) pushToken(dictionary, random, makeItem());
  }
  const std::uint64_t ending = pickBelow(random, 100);
  if (ending < 70) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, "#end");
    if (ending >= 55) {
      const std::uint64_t after = 1 + pickBelow(random, 6);
      for (std::uint64_t i = 0; i < after; ++i) pushToken(dictionary, random, makeItem());
    }
  } else if (ending < 78) {
    pushToken(dictionary, random, "#");
  } else if (ending < 84) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, categories[pickBelow(random, categories.size())]);
  }
  appendFileEnd(dictionary, random);
  return dictionary;
}

ShapedDictionary generateLongTokenDictionary(SeededRandom& random) {
  ShapedDictionary dictionary;
  std::vector<std::string> pool(10);
  for (std::string& word : pool) word = makeWordOfLength(random, 1 + pickBelow(random, 8));
  const std::string base = makeLongToken(random);
  // The long tokens of this file: the base and its near relatives.
  std::vector<std::string> longTokens = {base};
  if (chance(random, 50)) longTokens.push_back(base.substr(0, base.size() - 1) + "#");
  if (chance(random, 30)) longTokens.push_back(base.substr(0, tokenBlockSize));
  if (chance(random, 30)) longTokens.push_back(makeLongToken(random));
  auto nextLong = [&]() -> std::string {
    const std::string& tok = longTokens[pickBelow(random, longTokens.size())];
    dictionary.preferred.push_back(tok);
    return tok;
  };

  if (chance(random, 25)) pushToken(dictionary, random, nextLong());  // before any header
  const std::uint64_t sections = 1 + pickBelow(random, 4);
  for (std::uint64_t s = 0; s < sections; ++s) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, chance(random, 25) ? nextLong() : makeCategoryName(random));
    const std::uint64_t pairs = pickBelow(random, 5);
    for (std::uint64_t i = 0; i < pairs; ++i) {
      pushToken(dictionary, random, chance(random, 25) ? nextLong() : makeFiller(random, pool));
      pushToken(dictionary, random, chance(random, 25) ? nextLong() : makeFiller(random, pool));
    }
  }
  const std::uint64_t ending = pickBelow(random, 100);
  if (ending < 60) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, "#end");
    if (ending >= 40) pushToken(dictionary, random, nextLong());  // after "#end"
  } else {
    pushToken(dictionary, random, nextLong());  // the file's last token
  }
  appendFileEnd(dictionary, random);
  // Long entries that are not in the file: one byte more, one less, one other.
  dictionary.preferred.push_back(base + "a");
  dictionary.preferred.push_back(base.substr(0, base.size() - 1));
  dictionary.preferred.push_back(base.substr(0, base.size() - 1) + (base.back() == 'z' ? "y" : "z"));
  return dictionary;
}

ShapedDictionary generateNearMissDictionary(SeededRandom& random) {
  ShapedDictionary dictionary;
  std::vector<std::string> pool(8);
  for (std::string& word : pool) word = makeWordOfLength(random, 1 + pickBelow(random, 12));
  // Short words, words near the longest whose end is tested, and words
  // longer than a chunk.
  const std::uint64_t kind = pickBelow(random, 10);
  const std::size_t length = kind < 6 ? 3 + pickBelow(random, 12) : kind < 8 ? 55 + pickBelow(random, 15)
                                                                               : 64 + pickBelow(random, 80);
  const std::string base = makeWordOfLength(random, length);
  auto nearMiss = [&]() -> std::string {
    if (chance(random, 10)) return makeNearMiss(random, base);
    std::string word = base;
    const std::size_t at = 1 + pickBelow(random, word.size() - 2);
    word[at] = chance(random, 3) ? '#' : static_cast<char>(word[at] == 'q' ? 'w' : 'q');
    return word;
  };
  const std::uint64_t sections = 1 + pickBelow(random, 4);
  for (std::uint64_t s = 0; s < sections; ++s) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, makeCategoryName(random));
    const std::uint64_t runs = 1 + pickBelow(random, 6);
    for (std::uint64_t r = 0; r < runs; ++r) {
      const std::uint64_t run = pickBelow(random, 300);
      for (std::uint64_t i = 0; i < run; ++i) {
        const std::uint64_t pick = pickBelow(random, 1000);
        if (pick < 3) {
          pushToken(dictionary, random, base);
        } else if (pick < 6) {
          pushToken(dictionary, random, "#");
        } else if (pick < 9) {
          dictionary.bytes.append(64 + pickBelow(random, 200), ' ');
          pushToken(dictionary, random, nearMiss());
        } else {
          pushToken(dictionary, random, nearMiss());
        }
      }
      const std::uint64_t others = pickBelow(random, 40);
      for (std::uint64_t i = 0; i < others; ++i) pushToken(dictionary, random, makeFiller(random, pool));
    }
  }
  if (chance(random, 70)) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, "#end");
  }
  appendFileEnd(dictionary, random);
  dictionary.preferred = {base, base, nearMiss(), nearMiss()};
  return dictionary;
}

ShapedDictionary generateBlockEdgeDictionary(SeededRandom& random, int edgeCount) {
  ShapedDictionary dictionary;
  std::vector<std::string> pool(40);
  for (std::string& word : pool) word = makeWordOfLength(random, 1 + pickBelow(random, 12));
  if (chance(random, 20)) pushToken(dictionary, random, pool[0]);
  pushToken(dictionary, random, "#");
  pushToken(dictionary, random, makeCategoryName(random));

  for (int e = 1; e <= edgeCount; ++e) {
    const std::size_t edge = static_cast<std::size_t>(e) * tokenBlockSize;
    // A token longer than the buffer may already run across this edge.
    if (dictionary.bytes.size() + 4000 > edge) continue;
    if (e == edgeCount && chance(random, 25)) {
      // The file ends at the edge: its last token ends just before, at or after it.
      const std::size_t length = 1 + pickBelow(random, 60);
      const std::size_t end = edge - 1 + pickBelow(random, 4);
      padTo(dictionary, random, pool, end - length);
      const std::string tok = makeWordOfLength(random, length);
      pushTokenHere(dictionary, tok);
      dictionary.preferred.push_back(tok);
      if (chance(random, 50)) dictionary.bytes += '\n';
      return dictionary;
    }
    // One token placed exactly against the edge, packed tokens around it.
    const std::size_t length = 1 + pickBelow(random, chance(random, 20) ? 3000 : 40);
    std::string tok = makeWordOfLength(random, length);
    const std::uint64_t placement = pickBelow(random, 6);
    std::size_t start = edge;  // where the whitespace before tok ends
    switch (placement) {
      case 0:  // ends right at the edge
        start = edge - length;
        break;
      case 1:  // starts right at the edge
        break;
      case 2:  // crosses the edge
        start = edge - 1 - pickBelow(random, length);
        break;
      case 3:  // a whitespace run crosses the edge
        start = edge - 1 - pickBelow(random, 20);
        break;
      case 4:  // a header marker at the edge, its category name after it
        start = edge - 2 + pickBelow(random, 3);
        tok = makeCategoryName(random);
        break;
      default:  // a token longer than the buffer from just before the edge
        start = edge - 1 - pickBelow(random, 100);
        tok = makeLongToken(random);
        break;
    }
    padTo(dictionary, random, pool, start - 400 - pickBelow(random, 300));
    packTokensTo(dictionary, random, pool, start - 30);
    padTo(dictionary, random, pool, start);
    if (placement == 3) appendSpaceTo(dictionary.bytes, random, edge + 1 + pickBelow(random, 20));
    if (placement == 4) {
      pushTokenHere(dictionary, "#");
      dictionary.bytes += ' ';
      dictionary.preferred.push_back("#");
    }
    pushTokenHere(dictionary, tok);
    dictionary.preferred.push_back(tok);
    packTokensTo(dictionary, random, pool, dictionary.bytes.size() + 200 + pickBelow(random, 300));
  }
  if (chance(random, 60)) {
    pushToken(dictionary, random, "#");
    pushToken(dictionary, random, "#end");
  }
  appendFileEnd(dictionary, random);
  return dictionary;
}

std::string chooseEntry(SeededRandom& random, const std::vector<std::string>& tokens,
                        const std::vector<std::string>& preferred) {
  const std::uint64_t kind = pickBelow(random, 100);
  if (!preferred.empty() && kind < 35) return preferred[pickBelow(random, preferred.size())];
  if (!tokens.empty() && kind < 60) return tokens[pickBelow(random, tokens.size())];
  if (kind < 68) return chance(random, 50) ? "#" : "#end";
  if (kind < 85) {
    const std::vector<std::string>& from = preferred.empty() || chance(random, 50) ? tokens : preferred;
    if (!from.empty()) return makeNearMiss(random, from[pickBelow(random, from.size())]);
  }
  std::string word = makeWord(random);
  if (kind >= 93) word[pickBelow(random, word.size())] = static_cast<char>(0x80 + pickBelow(random, 128));
  return word;
}

std::string escapeBytes(std::string_view bytes, std::size_t limit) {
  auto escape = [](std::string_view part) {
    std::string text;
    for (const char c : part) {
      const auto u = static_cast<unsigned char>(c);
      switch (c) {
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        case '\v': text += "\\v"; break;
        case '\f': text += "\\f"; break;
        case '\\': text += "\\\\"; break;
        case '"': text += "\\\""; break;
        default:
          if (u < 0x20 || u >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
          } else {
            text += c;
          }
      }
    }
    return text;
  };
  if (bytes.size() <= limit) return "\"" + escape(bytes) + "\"";
  const std::size_t head = limit * 2 / 3;
  const std::size_t tail = limit - head;
  return "\"" + escape(bytes.substr(0, head)) + "\" ... (" + std::to_string(bytes.size()) +
         " bytes in all) ... \"" + escape(bytes.substr(bytes.size() - tail)) + "\"";
}
