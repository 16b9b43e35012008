// The reference count and lookup: one ">>" per token, no buffering of its own.
#include "reference_lookup.h"

#include <fstream>
#include <locale>

#include "dictionary/dictionary.h"

// Counts the tokens of the file at path; returns 0, or -1 on failure.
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

// Scans the file at path for entry; returns lookupFound, lookupNotFound or lookupFailed.
int referenceLookUp(const char* path, std::string_view entry, RefDictionary& dictionary) {
  std::ifstream stream(path);
  if (!stream.is_open()) return lookupFailed;
  stream.imbue(std::locale::classic());
  stream.clear();
  const RefDictionary before = dictionary;
  dictionary.scanIndex = 0;
  if (dictionary.tokenCount > 0) {
    while (true) {
      stream >> dictionary.token;
      if (dictionary.token == "#") {
        stream >> dictionary.category;
        stream >> dictionary.token;
      }
      if (dictionary.token == entry) break;
      ++dictionary.scanIndex;
      if (dictionary.scanIndex >= dictionary.tokenCount) break;
    }
  }
  stream >> dictionary.token;
  // A lookup that failed to read changes nothing, like one that could not open.
  if (stream.bad()) {
    dictionary = before;
    return lookupFailed;
  }
  if (dictionary.category == notFoundCategory) return lookupNotFound;
  return lookupFound;
}
