#include "lookup/suggestions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "edit_distance/edit_distance.h"
#include "lookup/token_walk.h"
#include "lookup/word_table.h"
#include "store/open_table.h"

namespace {

// One suggestion so far: its distance and where it was met.
struct Suggestion {
  std::size_t distance;
  std::string item;
};

// Adds item at distance to the nearest-first list, unless it is already
// there or farther than every one of a full list.
void offerSuggestion(std::vector<Suggestion>& list, std::string_view item, std::size_t distance) {
  for (const Suggestion& s : list)
    if (s.item == item) return;
  if (list.size() == suggestionLimit && list.back().distance <= distance) return;
  if (list.size() == suggestionLimit) list.pop_back();
  // After every one at the same distance: those were met earlier in the file.
  auto at = std::upper_bound(list.begin(), list.end(), distance,
                             [](std::size_t d, const Suggestion& s) { return d < s.distance; });
  list.insert(at, Suggestion{distance, std::string(item)});
}

// Words longer than this are not indexed by their deletions.
constexpr std::size_t indexedLength = 24;

// The deletions of a string are hashed without being built: each byte
// counts as its value plus one times a power of an odd base by its place
// in what is left, so that removing a byte shifts the rest down by one
// power, a multiplication by the base's inverse modulo 2^64.  The sum, its
// length added in, is then multiplied by an odd constant, which carries
// every bit upwards and keeps distinct sums distinct.  Because that is
// linear, the hash of a string without bytes i and j comes apart into a
// term of i and a term of j, each worked out once a string: an item's
// many two-byte deletions cost an addition each.
constexpr std::uint64_t deletionBase = 0x100000001b3ull;
constexpr std::uint64_t deletionSpread = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t deletionLength = 0xd6e8feb86659fd93ull;

// Returns the inverse of the odd number b modulo 2^64 (Newton's iteration).
constexpr std::uint64_t inverseOf(std::uint64_t b) {
  std::uint64_t x = b;  // right in the low three bits
  for (int i = 0; i < 5; ++i) x *= 2 - b * x;
  return x;
}
constexpr std::uint64_t deletionBaseInverse = inverseOf(deletionBase);
static_assert(deletionBase * deletionBaseInverse == 1);

// The longest string whose deletions are hashed: a word that is indexed,
// or an item as much longer as the suggestion distance.
constexpr std::size_t deletedLengthAtMost = indexedLength + suggestionDistance;

// The powers of the base by place, so that a string's sums go on without
// waiting for each power in turn.
constexpr auto deletionPowers = [] {
  std::array<std::uint64_t, deletedLengthAtMost> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& p : powers) {
    p = power;
    power *= deletionBase;
  }
  return powers;
}();

// Scratch of forEachDeletion, kept from string to string.
struct DeletionScratch {
  std::array<std::uint64_t, deletedLengthAtMost + 1> prefix;  // the sum over the first k bytes
  std::array<std::uint64_t, deletedLengthAtMost> later;       // the term of the second byte deleted
};

// Calls visit(hash) for s, at most deletedLengthAtMost bytes long, and for
// every string made from s by deleting up to depth (0, 1 or 2) of its
// bytes (some strings more than once).  Only a hash's high bits are well
// mixed.
template <class Visit>
void forEachDeletion(std::string_view s, std::size_t depth, DeletionScratch& scratch, Visit visit) {
  const std::size_t n = s.size();
  std::uint64_t* prefix = scratch.prefix.data();
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    prefix[k] = sum;
    sum += (static_cast<std::uint64_t>(static_cast<unsigned char>(s[k])) + 1) * deletionPowers[k];
  }
  prefix[n] = sum;
  const std::uint64_t inverse = deletionBaseInverse, inverse2 = inverse * inverse;
  visit((sum + n * deletionLength) * deletionSpread);
  if (depth == 0 || n == 0) return;
  for (std::size_t i = 0; i < n; ++i)
    // Without byte i: the bytes after it one power down.
    visit((prefix[i] + (sum - prefix[i + 1]) * inverse + (n - 1) * deletionLength) * deletionSpread);
  if (depth == 1) return;
  // Without bytes i < j: those between one power down, those after two.
  // That is prefix[i] - prefix[i + 1] * inverse, the term of i, plus
  // prefix[j] * inverse + (sum - prefix[j + 1]) * inverse2, the term of j.
  std::uint64_t* later = scratch.later.data();
  for (std::size_t j = 1; j < n; ++j)
    later[j] = (prefix[j] * inverse + (sum - prefix[j + 1]) * inverse2 + (n - 2) * deletionLength) * deletionSpread;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint64_t first = (prefix[i] - prefix[i + 1] * inverse) * deletionSpread;
    for (std::size_t j = i + 1; j < n; ++j) visit(first + later[j]);
  }
}

// Returns how many hashes forEachDeletion visits for a string of n bytes
// to depth.
std::size_t countDeletions(std::size_t n, int depth) {
  std::size_t count = 1;
  if (depth >= 1) count += n;
  if (depth >= 2) count += n * (n - (n != 0)) / 2;
  return count;
}

// Returns where a deletion's hash starts its probe of the index: its high
// bits, the well-mixed ones, brought down.
inline std::uint64_t slotHashOf(std::uint64_t hash) { return hash >> 32 | hash << 32; }

// One deletion of a word: its hash and the word's index.
struct DeletionEntry {
  std::uint64_t hash;
  std::uint32_t word;
};

constexpr std::uint32_t noWord = ~std::uint32_t{0};

// A slot of the index: a deletion's low 32 bits, its high ones having
// chosen where its probe starts, and the word's index.  Half the size of
// an entry, so that more of the table stays in the cache; two deletions
// taken for one only cost a measurement that finds them apart.
struct DeletionSlot {
  std::uint32_t check;
  std::uint32_t word;
};

// The deletions of the indexed words: an open-addressing table, and in
// front of it a filter of about sixteen bits a deletion, small enough to
// stay in the cache, that most of an item's deletions miss: each deletion
// sets two bits of one 64-bit word, the word chosen by the hash's top bits
// and the two bits by the twelve bits below them.
struct DeletionIndex {
  std::vector<DeletionSlot> slots;   // word noWord: free; a power of two in size
  std::vector<std::uint64_t> bits;   // the filter's words, a power of two of them
  unsigned shift = 61;               // a hash's word in the filter: its top bits, hash >> shift
};

// Returns the two bits of the filter's word that a deletion's hash sets,
// the filter's words chosen by the bits above bit shift.
inline std::uint64_t filterBits(std::uint64_t hash, unsigned shift) {
  return std::uint64_t{1} << (hash >> (shift - 6) & 63) | std::uint64_t{1} << (hash >> (shift - 12) & 63);
}

// Places every entry in the index.
void buildDeletionIndex(DeletionIndex& index, const std::vector<DeletionEntry>& entries) {
  std::size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  index.slots.assign(size, DeletionSlot{0, noWord});
  std::size_t words = 8;
  index.shift = 61;
  while (64 * words < 16 * entries.size()) words *= 2, --index.shift;
  index.bits.assign(words, 0);
  for (const DeletionEntry& entry : entries) {
    index.slots[probeOpenTable(size, slotHashOf(entry.hash),
                               [&](std::size_t at) { return index.slots[at].word == noWord; })] =
        DeletionSlot{static_cast<std::uint32_t>(entry.hash), entry.word};
    index.bits[entry.hash >> index.shift] |= filterBits(entry.hash, index.shift);
  }
}

// Tells whether some indexed word may have a deletion of this hash; returns
// false only when none has.
inline bool mayHaveDeletion(const DeletionIndex& index, std::uint64_t hash) {
  const std::uint64_t want = filterBits(hash, index.shift);
  return (index.bits[hash >> index.shift] & want) == want;
}

// Calls meet(word) for every indexed word with a deletion of this hash,
// and now and then for one without.
template <class Meet>
void findDeletions(const DeletionIndex& index, std::uint64_t hash, Meet meet) {
  // Every slot up to the first free one may hold a deletion of this hash.
  probeOpenTable(index.slots.size(), slotHashOf(hash), [&](std::size_t at) {
    const DeletionSlot& slot = index.slots[at];
    if (slot.word == noWord) return true;
    if (slot.check == static_cast<std::uint32_t>(hash)) meet(slot.word);
    return false;
  });
}

// Where the search for each word stands: the edits an item may still be
// away to enter its list (2, 1 or 0), or none once no item can enter, and
// for the items of each length how many deletions must be tried to meet
// every word that can still take one of that length.
struct SearchState {
  static constexpr int done = -1;
  static constexpr std::size_t lengths = deletedLengthAtMost + 1;
  std::vector<int> limit;                                  // each word's edits left, or done
  std::size_t waiting[suggestionDistance + 1][indexedLength + 1] = {};  // indexed words by limit and length
  int depth[lengths] = {};                                 // deletions to try for an item of each length, or done
  std::size_t longWaiting = 0;                             // words too long to index that are not done
  std::size_t allWaiting = 0;                              // words that are not done

  // Works depth out again from waiting.  An item of n bytes within l edits
  // of a word of m bytes is made equal to it by deleting at most l bytes of
  // each; when the word is longer, m - n of the word's deletions are spent
  // on its extra bytes, so the item needs only l - (m - n) of its own.
  void settleDepths() {
    for (std::size_t length = 0; length < lengths; ++length) {
      depth[length] = done;
      for (int l = 0; l <= static_cast<int>(suggestionDistance); ++l)
        for (std::size_t w = length > static_cast<std::size_t>(l) ? length - l : 0;
             w <= std::min(indexedLength, length + l); ++w)
          if (waiting[l][w] != 0)
            depth[length] = std::max(depth[length], l - static_cast<int>(w > length ? w - length : 0));
    }
  }
};

}  // namespace

int suggestItems(const char* path, const std::vector<std::string>& words, bool fromResults,
                 std::vector<std::vector<std::string>>& suggestions) {
  WordTable table;
  buildWordTable(table, words, false);
  const std::size_t count = table.words.size();
  // Two strings are within two edits of each other only when deleting at
  // most two bytes from each can make them equal.  So the words up to
  // indexedLength bytes are indexed by the hashes of those deletions, and
  // an item only meets the words that share one of its own; every such
  // meeting is then measured.  Longer words, rare and costly to index, are
  // measured against every item of a near length.  A word whose list is
  // full needs only items nearer than its farthest one, so fewer deletions
  // of the items; once no word can take any item, the pass ends.
  // The longer words by length, then by index: a list, never a table
  // indexed by length, which a word of a hundred MiB would make huge.
  std::vector<std::pair<std::size_t, std::uint32_t>> longByLength;
  std::size_t longest = 0;
  DeletionScratch scratch;
  SearchState state;
  state.limit.assign(count, static_cast<int>(suggestionDistance));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view word = table.words[i];
    longest = std::max(longest, word.size());
    if (word.size() > indexedLength) {
      longByLength.emplace_back(word.size(), i);
      ++state.longWaiting;
      continue;
    }
    ++state.waiting[suggestionDistance][word.size()];
  }
  state.allWaiting = count;
  state.settleDepths();
  std::sort(longByLength.begin(), longByLength.end());
  // A word needs only as many deletions of its own as it has edits left,
  // and none once it is done; the index is built again without the others
  // once they are half of it, so that it and its filter shrink.
  DeletionIndex index;
  std::vector<DeletionEntry> entries;
  std::size_t live = 0;  // deletions the words need, of the entries.size() indexed
  auto indexWords = [&]() {
    entries.clear();
    for (std::uint32_t i = 0; i < count; ++i)
      if (table.words[i].size() <= indexedLength && state.limit[i] != SearchState::done)
        forEachDeletion(table.words[i], static_cast<std::size_t>(state.limit[i]), scratch,
                        [&](std::uint64_t hash) { entries.push_back({hash, i}); });
    buildDeletionIndex(index, entries);
    live = entries.size();
  };
  indexWords();
  std::vector<std::vector<Suggestion>> lists(count);
  std::vector<std::uint64_t> lastMet(count, 0);  // serial of the last item that met each word
  std::vector<std::uint64_t> passed;             // an item's deletions that passed the filter
  std::uint64_t serial = 0;

  auto measure = [&](std::uint32_t i, std::string_view item) {
    const int limit = state.limit[i];
    if (limit == SearchState::done) return;
    std::size_t d = countEdits(table.words[i], item, static_cast<std::size_t>(limit));
    if (d > static_cast<std::size_t>(limit)) return;
    std::vector<Suggestion>& list = lists[i];
    offerSuggestion(list, item, d);
    if (list.size() < suggestionLimit) return;
    // Full: only an item nearer than the farthest can enter now.
    const int now = static_cast<int>(list.back().distance) - 1;
    if (now == limit) return;
    state.limit[i] = now;
    if (table.words[i].size() > indexedLength) {
      if (now == SearchState::done) --state.longWaiting, --state.allWaiting;
      return;
    }
    --state.waiting[limit][table.words[i].size()];
    live -= countDeletions(table.words[i].size(), limit);
    if (now == SearchState::done) {
      --state.allWaiting;
    } else {
      ++state.waiting[now][table.words[i].size()];
      live += countDeletions(table.words[i].size(), now);
    }
    state.settleDepths();
  };
  auto consider = [&](std::string_view item) {
    ++serial;
    const int depth = item.size() < SearchState::lengths ? state.depth[item.size()] : SearchState::done;
    if (depth != SearchState::done) {
      // The deletions that pass the filter are gathered first and their
      // slots asked for at once, so that their cache misses overlap.
      passed.clear();
      forEachDeletion(item, static_cast<std::size_t>(depth), scratch, [&](std::uint64_t hash) {
        if (!mayHaveDeletion(index, hash)) return;
        prefetchOpenSlot(index.slots, slotHashOf(hash));
        passed.push_back(hash);
      });
      for (std::uint64_t hash : passed) {
        findDeletions(index, hash, [&](std::uint32_t i) {
          if (lastMet[i] == serial) return;
          lastMet[i] = serial;
          measure(i, item);
        });
      }
      // Not while the index was being probed.
      if (2 * live < entries.size()) indexWords();
    }
    if (state.longWaiting != 0 && item.size() + suggestionDistance > indexedLength &&
        item.size() <= longest + suggestionDistance) {
      const std::size_t low = item.size() > suggestionDistance ? item.size() - suggestionDistance : 0;
      const std::size_t high = item.size() + suggestionDistance;
      auto at = std::lower_bound(longByLength.begin(), longByLength.end(), std::make_pair(low, std::uint32_t{0}));
      for (; at != longByLength.end() && at->first <= high; ++at) measure(at->second, item);
    }
    return state.allWaiting == 0;
  };
  // An item too long to be near any word is cut by the walk to a length
  // that is not near one either.
  int rc = readPairs(path, findPrefixLimit(table.words),
                     [&](const WalkedToken& term, std::string_view result, const WalkedToken&) {
                       return consider(fromResults ? result : term.bytes);
                     });
  if (rc < 0) return -1;
  std::vector<std::vector<std::string>> found;
  found.reserve(table.wordOf.size());
  for (std::uint32_t i : table.wordOf) {
    std::vector<std::string> items;
    for (const Suggestion& s : lists[i]) items.push_back(s.item);
    found.push_back(std::move(items));
  }
  suggestions.swap(found);
  return 0;
}
