#include "lookup/reverse_lookup.h"

#include <algorithm>
#include <cerrno>

#include "lookup/token_walk.h"
#include "lookup/word_table.h"
#include "store/spill_file.h"

namespace {

// Bytes of pair records held in memory before they go to a temporary file.
constexpr std::size_t heldRecordLimit = std::size_t{4} << 20;

// Bytes in front of a block's records: the next block's offset and their length.
constexpr std::size_t blockHead = 2 * sizeof(std::uint64_t);

// Writes every word's held records as one block each, chained behind its
// last block; returns 0, or -1 on failure.
int writeHeldRecords(PairMatches& matches) {
  for (std::size_t w = 0; w < matches.held.size(); ++w) {
    std::string& records = matches.held[w];
    if (records.empty()) continue;
    std::uint64_t at = matches.size;
    std::uint64_t head[2] = {noRecord, records.size()};
    if (writeSpillAt(matches.spill, at, head, sizeof head) != 0 ||
        writeSpillAt(matches.spill, at + blockHead, records.data(), records.size()) != 0)
      return -1;
    if (matches.last[w] == noRecord) {
      matches.first[w] = at;
    } else if (writeSpillAt(matches.spill, matches.last[w], &at, sizeof at) != 0) {
      return -1;
    }
    matches.last[w] = at;
    matches.size += blockHead + records.size();
    std::string().swap(records);
  }
  matches.heldBytes = 0;
  return 0;
}

// Adds a pair to the records of distinct word w, writing all held records
// out once they pass the limit (or holding on when no temporary file can be
// made; that is not tried again); returns 0, or -1 on failure.
int addPairRecord(PairMatches& matches, std::size_t w, std::string_view term, std::string_view category) {
  std::uint64_t lengths[2] = {term.size(), category.size()};
  std::string& records = matches.held[w];
  // Room for the whole record at once: a long term appended first would
  // otherwise have its string grow again, to twice its size, for the
  // category after it.
  const std::size_t need = records.size() + sizeof lengths + term.size() + category.size();
  if (need > records.capacity()) records.reserve(std::max(need, 2 * records.capacity()));
  records.append(reinterpret_cast<const char*>(lengths), sizeof lengths).append(term).append(category);
  matches.heldBytes += sizeof lengths + term.size() + category.size();
  ++matches.pairs[w];
  if (matches.heldBytes <= heldRecordLimit || matches.spillRefused) return 0;
  if (!matches.spill) matches.spill = openSpillFile();
  matches.spillRefused = !matches.spill;
  return matches.spill ? writeHeldRecords(matches) : 0;
}

}  // namespace

int collectPairsByResult(const char* path, const std::vector<std::string>& words,
                         PairMatches& matches) {
  WordTable table;
  buildWordTable(table, words, true);
  dropPairMatches(matches);
  matches.words.assign(table.words.begin(), table.words.end());
  matches.wordOf = table.wordOf;
  matches.pairs.assign(table.words.size(), 0);
  matches.held.assign(table.words.size(), std::string());
  matches.first.assign(table.words.size(), noRecord);
  matches.last.assign(table.words.size(), noRecord);
  bool keptAll = true;
  bool readAll = true;          // every matched pair's term and category could be read again
  std::string term, category;  // a matched pair's term and category, read whole
  int failure = 0;
  int rc = readPairs(path, findPrefixLimit(table.words),
                     [&](const WalkedToken& termOf, std::string_view result, const WalkedToken& categoryOf) {
                       std::int32_t i = findWord(table, result);
                       if (i < 0 || !keptAll || !readAll) return false;
                       readAll = readWhole(termOf, term) == 0 && readWhole(categoryOf, category) == 0;
                       keptAll = !readAll || addPairRecord(matches, static_cast<std::size_t>(i), term, category) == 0;
                       if (!readAll || !keptAll) failure = errno ? errno : EIO;
                       return false;
                     });
  if (rc < 0) return -1;
  errno = failure;
  if (!readAll) return -1;
  return keptAll ? 0 : pairRecordsLost;
}

int readPairBlock(PairMatches& matches, std::uint64_t offset, std::string& records, std::uint64_t& next) {
  std::uint64_t head[2];
  if (readSpillAt(matches.spill, offset, head, sizeof head) != 0) return -1;
  records.resize(head[1]);
  if (readSpillAt(matches.spill, offset + blockHead, records.data(), records.size()) != 0) return -1;
  next = head[0];
  return 0;
}

void dropPairMatches(PairMatches& matches) {
  if (matches.spill) std::fclose(matches.spill);
  matches = PairMatches{};
}
