// The plain definition of the dictionary's count and lookup, written the
// obvious way with a file stream and ">>" into a string: what every pass
// over a dictionary must agree with.  The tests hold the block scanner, the
// lookup tool and the checker's reading of a file against it, and the
// benchmarks measure against it; it keeps its own state, so it runs beside
// the translator's globals without touching them.
//
// Why the bound is never reached in the file
// ------------------------------------------
// A scan makes at most "bound" iterations, the larger of the count kept and
// the tokens the file holds now, and each iteration reads at least one
// token.  So the iterations that the file's tokens allow all run before the
// bound, and the scan reaches the end of the file before its bound unless it
// stops at a match; past the end every read fails and changes nothing, so
// the remaining iterations all compare the same token and where they stop
// changes nothing either.  A bound of 0 or less means an empty file, where
// no read succeeds in any case.  Every fast pass therefore runs to a match
// or to the end of the file and settles the rest there, without a bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lookup state of one reference dictionary.
struct RefDictionary {
  std::string token;          // the token read last; after a lookup, the result
  std::string category;       // the category name read last
  std::int64_t tokenCount = 0;  // tokens counted, or found by a scan past them: a floor of the bound
  std::int64_t scanIndex = 0;   // iteration counter of the last scan
};

// Counts the tokens of the file at path into dictionary.tokenCount, reading
// each into dictionary.token; returns 0, or -1 when the file cannot be opened
// or a read fails other than at end of file.
int referenceCountTokens(const char* path, RefDictionary& dictionary);

// Scans the file at path for entry exactly as the lookup is defined: the
// iteration bound is the larger of dictionary.tokenCount and the tokens the
// file holds now, and tokenCount keeps the larger unless a token read within
// the old count matched; returns
// lookupFound, lookupNotFound, or lookupFailed when the file cannot be opened
// or a read fails other than at end of file.
int referenceLookUp(const char* path, std::string_view entry, RefDictionary& dictionary);
// The scan of referenceLookUp alone, for a caller that knows the file's
// present token count (fileTokens) already: one ">>" pass over the file;
// returns the same.
int referenceScan(const char* path, std::string_view entry, RefDictionary& dictionary, std::int64_t fileTokens);
// Reads the tokens of the file at path into tokens, in file order, with
// the same ">>"; returns 0, or -1 as referenceCountTokens does.
int referenceReadTokens(const char* path, std::vector<std::string>& tokens);
// referenceLookUp over the tokens of a file read once by referenceReadTokens,
// for a caller that looks up many entries in a file that does not change:
// the same scan, step for step; returns lookupFound or lookupNotFound.
int referenceLookUpTokens(const std::vector<std::string>& tokens, std::string_view entry, RefDictionary& dictionary);
