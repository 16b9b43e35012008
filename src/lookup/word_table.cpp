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
  findHeadFilterBits(hash, table.filterShift, bits[0], bits[1]);
  for (std::uint32_t bit : bits) {
    table.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    std::uint64_t& counts = table.sharing[bit >> 5];
    const unsigned shift = 2 * (bit & 31);
    if ((counts >> shift & 3) != stuckSharing) counts += std::uint64_t{1} << shift;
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
    table.filterShift = findHeadFilterShift(words.size());
    const std::size_t filterWords = std::size_t{1} << (64 - table.filterShift);
    table.filter.assign(filterWords, 0);
    table.sharing.assign(2 * filterWords, 0);
  }
  table.wordOf.reserve(words.size());
  // A large batch misses the caches at every slot: each word's slot is
  // fetched a few words ahead.
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < words.size() && i < ahead; ++i)
    prefetchOpenSlot(table.slots, hashWordSlot(keyOfWord(words[i])));
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i + ahead < words.size()) prefetchOpenSlot(table.slots, hashWordSlot(keyOfWord(words[i + ahead])));
    std::uint64_t key = keyOfWord(word);
    std::size_t at = findSlot(table, word, key);
    if (table.slots[at].word < 0) {
      table.slots[at] = WordSlot{key, static_cast<std::int32_t>(table.words.size()),
                                 static_cast<std::uint32_t>(word.size())};
      table.words.push_back(word);
      if (filtered) addToFilter(table, hashHeadOf(word));
    }
    table.wordOf.push_back(static_cast<std::uint32_t>(table.slots[at].word));
  }
  if (filtered) addToFilter(table, hashHeadOf(headerMarker));
  table.forgotten.assign(table.words.size(), 0);
}

void forgetWord(WordTable& table, std::size_t i, std::uint64_t headHash) {
  table.forgotten[i] = 1;
  std::uint32_t bits[2];
  findHeadFilterBits(headHash, table.filterShift, bits[0], bits[1]);
  for (std::uint32_t bit : bits) {
    std::uint64_t& counts = table.sharing[bit >> 5];
    const unsigned shift = 2 * (bit & 31);
    const std::uint64_t count = counts >> shift & 3;
    if (count == stuckSharing) continue;
    counts -= std::uint64_t{1} << shift;
    if (count == 1) table.filter[bit >> 6] &= ~(std::uint64_t{1} << (bit & 63));
  }
}


void releaseWordSearch(WordTable& table) {
  table.slots = {};
  table.filter = {};
  table.sharing = {};
  table.forgotten = {};
}
