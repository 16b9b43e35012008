#include "lookup/word_table.h"

#include "scan/dictionary_format.h"

namespace {

// Returns the key of any string, as keyOfToken computes it.
std::uint64_t keyOfWord(std::string_view word) {
  std::uint64_t head = 0, tail = 0;
  if (word.size() >= 8) {
    std::memcpy(&head, word.data(), 8);
    std::memcpy(&tail, word.data() + word.size() - 8, 8);
  } else {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, word.data(), word.size());
    std::memcpy(&head, bytes, 8);
  }
  return mixKey(head, tail, word.size());
}

// Sets the filter bits of a head hash for one more word.
void addToFilter(WordTable& table, std::uint64_t hash) {
  std::uint32_t bits[2];
  findHeadFilterBits(hash, bits[0], bits[1]);
  for (std::uint32_t bit : bits) {
    table.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    if (table.sharing[bit] != stuckSharing) ++table.sharing[bit];
  }
}

}  // namespace

void buildWordTable(WordTable& table, const std::vector<std::string>& words, bool filtered) {
  // At most two thirds full: probes stay short, and the table small
  // enough for the caches near the core.
  std::size_t size = 16;
  while (size < words.size() + words.size() / 2) size *= 2;
  table.slots.assign(size, WordSlot{0, -1, 0});
  if (filtered) {
    table.filter.assign(headFilterBits / 64, 0);
    table.sharing.assign(headFilterBits, 0);
  }
  table.wordOf.reserve(words.size());
  for (const std::string& word : words) {
    std::uint64_t key = keyOfWord(word);
    std::size_t at = findSlot(table, word, key);
    if (table.slots[at].word < 0) {
      table.slots[at] = WordSlot{key, static_cast<std::int32_t>(table.words.size()),
                                 static_cast<std::uint32_t>(word.size())};
      table.words.push_back(word);
      table.filterHash.push_back(hashHeadOf(word));
      if (filtered) addToFilter(table, table.filterHash.back());
    }
    table.wordOf.push_back(static_cast<std::uint32_t>(table.slots[at].word));
  }
  if (filtered) addToFilter(table, hashHeadOf(headerMarker));
  table.forgotten.assign(table.words.size(), 0);
}

void forgetWord(WordTable& table, std::size_t i) {
  table.forgotten[i] = 1;
  std::uint32_t bits[2];
  findHeadFilterBits(table.filterHash[i], bits[0], bits[1]);
  for (std::uint32_t bit : bits)
    if (table.sharing[bit] != stuckSharing && --table.sharing[bit] == 0)
      table.filter[bit >> 6] &= ~(std::uint64_t{1} << (bit & 63));
}

