// The pairs of a dictionary whose result is one of a batch's words: the
// lookup tool's reverse lookup, from Velorin results to the English terms
// that give them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// The pairs of a dictionary whose result is one of a batch's words, kept
// per distinct word in file order: records held in memory up to a limit in
// all, then written out, word by word, as blocks of a temporary file that
// are chained from the word's first block to its last.
struct PairMatches {
  std::vector<std::string> words;     // the batch's distinct words
  std::vector<std::uint32_t> wordOf;  // index in words of each word of the batch
  std::vector<std::uint64_t> pairs;   // pairs found for each distinct word
  std::vector<std::string> held;      // each distinct word's records not yet in the file
  std::vector<std::uint64_t> first;   // offset of each distinct word's first block, or noRecord
  std::vector<std::uint64_t> last;    // offset of its last block, or noRecord
  std::size_t heldBytes = 0;          // bytes in held, all words together
  std::FILE* spill = nullptr;         // the temporary file, once records went there
  bool spillRefused = false;          // no temporary file could be made: records stay in memory
  std::uint64_t size = 0;             // bytes written to it
};

// Result of collectPairsByResult when the records' temporary file failed.
inline constexpr int pairRecordsLost = -2;

// Offset that stands for no block.
inline constexpr std::uint64_t noRecord = ~std::uint64_t{0};

// Reads the dictionary at path once, taking its items two by two in each
// section except "#end" as (term, result) pairs, exactly as the scan reads
// headers, and collects in matches every pair whose result is a word of
// words.  Returns 0, -1 when the file cannot be opened or read, or
// pairRecordsLost when the temporary file of the records failed (errno
// tells why).
int collectPairsByResult(const char* path, const std::vector<std::string>& words,
                         PairMatches& matches);
// Calls visit(term, category) for every pair collected for word index i of
// the batch, in file order; returns the number of pairs, or -1 when the
// records cannot be read back (errno tells why).
template <class Visit>
long long visitPairs(PairMatches& matches, std::size_t i, Visit visit);
// Releases the records and the temporary file.
void dropPairMatches(PairMatches& matches);

// Reads back the block at offset of matches into records and the offset of
// the next block; returns 0, or -1 on failure.
int readPairBlock(PairMatches& matches, std::uint64_t offset, std::string& records, std::uint64_t& next);
// Calls visit(term, category) for each record of records; returns their number.
template <class Visit>
long long visitRecords(std::string_view records, Visit visit) {
  long long count = 0;
  while (records.size() >= 2 * sizeof(std::uint64_t)) {
    std::uint64_t lengths[2];
    std::memcpy(lengths, records.data(), sizeof lengths);
    records.remove_prefix(sizeof lengths);
    visit(records.substr(0, lengths[0]), records.substr(lengths[0], lengths[1]));
    records.remove_prefix(lengths[0] + lengths[1]);
    ++count;
  }
  return count;
}

template <class Visit>
long long visitPairs(PairMatches& matches, std::size_t i, Visit visit) {
  std::uint32_t w = matches.wordOf[i];
  long long count = 0;
  std::string records;
  for (std::uint64_t at = matches.first[w]; at != noRecord;) {
    if (readPairBlock(matches, at, records, at) != 0) return -1;
    count += visitRecords(std::string_view(records), visit);
  }
  return count + visitRecords(std::string_view(matches.held[w]), visit);
}
