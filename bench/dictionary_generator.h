// Seeded generators for the benchmarks: dictionaries of a given size in the
// real format (sections under "# category" headers every couple of hundred
// lines, short terms and units, some bytes from 0x80 up, "# #end" last) and
// word lists for piped sessions.  The same seed gives the same bytes on
// every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A small deterministic random source (splitmix64).
struct BenchRandom {
  std::uint64_t state = 0;
};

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

// Advances the random source; returns the next 64 random bits.
std::uint64_t nextRandom(BenchRandom& random);
// Returns a number from 0 to bound - 1 (0 when bound is 0).
std::uint64_t pickBelow(BenchRandom& random, std::uint64_t bound);

// Writes a dictionary of about targetBytes bytes (never less than one
// section) to out, drawn from seed; returns 0, or -1 when a write fails.
int generateDictionary(std::FILE* out, std::uint64_t targetBytes, std::uint64_t seed,
                       GeneratedDictionary& info);
// Writes a dictionary to the file at path; returns 0, or -1 on failure.
int generateDictionaryFile(const char* path, std::uint64_t targetBytes, std::uint64_t seed,
                           GeneratedDictionary& info);

// Reads a whole file into bytes; returns 0, or -1 when it cannot be read.
int readWholeFile(const char* path, std::string& bytes);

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
