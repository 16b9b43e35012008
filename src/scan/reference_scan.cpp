// The reference count and lookup: one ">>" per token, no buffering of its own.
#include "scan/reference_scan.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <locale>

#include "scan/dictionary.h"

int referenceCountTokens(const char* path, RefDictionary& dictionary) {
  std::ifstream stream(path);
  if (!stream.is_open()) return -1;
  // The six whitespace bytes of the C locale separate tokens, nothing else.
  stream.imbue(std::locale::classic());
  const RefDictionary before = dictionary;
  while (stream >> dictionary.token) ++dictionary.tokenCount;
  // A directory opens but cannot be read: that sets badbit, end of file does
  // not.  A count that failed changes nothing.
  if (stream.bad()) {
    dictionary = before;
    return -1;
  }
  return 0;
}

int referenceLookUp(const char* path, std::string_view entry, RefDictionary& dictionary) {
  RefDictionary now;
  if (referenceCountTokens(path, now) != 0) {
    // Only the scan's own open and read decide between a failure and a file
    // that vanished in between.
    now.tokenCount = 0;
  }
  return referenceScan(path, entry, dictionary, now.tokenCount);
}

namespace {

// The scan itself over a source of tokens, which offers readToken() and
// readCategory(), reading the next token into the dictionary's token or
// category and returning false, with nothing changed, once no token is
// left (as ">>" does), and tokenIs(text); returns whether the entry matched
// a token read within the count kept (the caller settles the rest).
template <class Source>
bool scanTokens(Source& source, std::string_view entry, RefDictionary& dictionary, std::int64_t bound) {
  dictionary.scanIndex = 0;
  bool matchedWithinCount = false;
  if (bound > 0) {
    while (true) {
      bool read = source.readToken();
      if (source.tokenIs("#")) {
        source.readCategory();
        read = source.readToken();
      }
      if (source.tokenIs(entry)) {
        matchedWithinCount = read && dictionary.scanIndex < dictionary.tokenCount;
        break;
      }
      ++dictionary.scanIndex;
      if (dictionary.scanIndex >= bound) break;
    }
  }
  source.readToken();
  return matchedWithinCount;
}

// Tokens read by ">>" from a stream into the dictionary.
struct StreamSource {
  std::istream& stream;
  RefDictionary& dictionary;
  bool readToken() { return static_cast<bool>(stream >> dictionary.token); }
  bool readCategory() { return static_cast<bool>(stream >> dictionary.category); }
  bool tokenIs(std::string_view text) const { return dictionary.token == text; }
};

// Tokens read before, taken by their place: nothing is copied until the
// scan is over (a long token would be copied at every step).
struct ListSource {
  const std::vector<std::string>& tokens;
  RefDictionary& dictionary;
  std::size_t next = 0;
  std::size_t tokenAt = noPlace, categoryAt = noPlace;  // places read last, or noPlace
  static constexpr std::size_t noPlace = ~std::size_t{0};
  bool readToken() { return take(tokenAt); }
  bool readCategory() { return take(categoryAt); }
  bool tokenIs(std::string_view text) const {
    return (tokenAt == noPlace ? dictionary.token : tokens[tokenAt]) == text;
  }
  bool take(std::size_t& at) {
    if (next == tokens.size()) return false;
    at = next++;
    return true;
  }
  // Puts the tokens read last into the dictionary.
  void settle() {
    if (tokenAt != noPlace) dictionary.token = tokens[tokenAt];
    if (categoryAt != noPlace) dictionary.category = tokens[categoryAt];
  }
};

// Ends a scan that did not fail: the count kept becomes the bound unless
// the entry matched within it; returns the lookup's outcome.
int settleScan(RefDictionary& dictionary, std::int64_t bound, bool matchedWithinCount) {
  if (!matchedWithinCount) dictionary.tokenCount = bound;
  if (dictionary.category == notFoundCategory) return lookupNotFound;
  return lookupFound;
}

}  // namespace

int referenceScan(const char* path, std::string_view entry, RefDictionary& dictionary, std::int64_t fileTokens) {
  std::ifstream stream(path);
  if (!stream.is_open()) return lookupFailed;
  stream.imbue(std::locale::classic());
  stream.clear();
  const RefDictionary before = dictionary;
  // The bound is the larger of the count kept and the tokens the file holds now.
  const std::int64_t bound = std::max(dictionary.tokenCount, fileTokens);
  // A match on a token really read within the count kept ends the scan
  // without the file's present count being known; in every other case the
  // scan has read to the end of the file or beyond the count, and the count
  // kept becomes the bound.
  StreamSource source{stream, dictionary};
  const bool matched = scanTokens(source, entry, dictionary, bound);
  // A lookup that failed to read changes nothing, like one that could not open.
  if (stream.bad()) {
    dictionary = before;
    return lookupFailed;
  }
  return settleScan(dictionary, bound, matched);
}

int referenceReadTokens(const char* path, std::vector<std::string>& tokens) {
  std::ifstream stream(path);
  if (!stream.is_open()) return -1;
  stream.imbue(std::locale::classic());
  tokens.clear();
  for (std::string tok; stream >> tok;) tokens.push_back(tok);
  return stream.bad() ? -1 : 0;
}

int referenceLookUpTokens(const std::vector<std::string>& tokens, std::string_view entry, RefDictionary& dictionary) {
  const std::int64_t bound = std::max(dictionary.tokenCount, static_cast<std::int64_t>(tokens.size()));
  ListSource source{tokens, dictionary};
  const bool matched = scanTokens(source, entry, dictionary, bound);
  source.settle();
  return settleScan(dictionary, bound, matched);
}
