// The reference count and lookup: one ">>" per token, no buffering of its own.
#include "scan/reference_scan.h"

#include <algorithm>
#include <fstream>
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

// The scan itself, reading token after token with readToken(string&),
// which returns false and leaves the string as it was once no token is
// left, as ">>" does; returns whether the entry matched a token read
// within the count kept (the caller settles the rest).
template <class ReadToken>
bool scanTokens(ReadToken&& readToken, std::string_view entry, RefDictionary& dictionary, std::int64_t bound) {
  dictionary.scanIndex = 0;
  bool matchedWithinCount = false;
  if (bound > 0) {
    while (true) {
      bool read = readToken(dictionary.token);
      if (dictionary.token == "#") {
        readToken(dictionary.category);
        read = readToken(dictionary.token);
      }
      if (dictionary.token == entry) {
        matchedWithinCount = read && dictionary.scanIndex < dictionary.tokenCount;
        break;
      }
      ++dictionary.scanIndex;
      if (dictionary.scanIndex >= bound) break;
    }
  }
  readToken(dictionary.token);
  return matchedWithinCount;
}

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
  const bool matched =
      scanTokens([&](std::string& into) { return static_cast<bool>(stream >> into); }, entry, dictionary, bound);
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
  std::size_t next = 0;
  const std::int64_t bound = std::max(dictionary.tokenCount, static_cast<std::int64_t>(tokens.size()));
  const bool matched = scanTokens(
      [&](std::string& into) {
        if (next == tokens.size()) return false;
        into = tokens[next++];
        return true;
      },
      entry, dictionary, bound);
  return settleScan(dictionary, bound, matched);
}
