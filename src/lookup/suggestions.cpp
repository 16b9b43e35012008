#include "lookup/suggestions.h"

#include <algorithm>
#include <functional>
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

// Calls visit(variant) for s and for every string made from s by deleting
// one or two of its bytes (some more than once).
template <class Visit>
void forEachDeletion(std::string_view s, std::string& scratch, Visit visit) {
  visit(s);
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string one = std::string(s.substr(0, i)).append(s.substr(i + 1));
    visit(std::string_view(one));
    for (std::size_t j = i; j < one.size(); ++j) {
      scratch.assign(one, 0, j).append(one, j + 1);
      visit(std::string_view(scratch));
    }
  }
}

// One deletion of a word: the hash of the string left and the word's index.
struct DeletionEntry {
  std::uint64_t hash;
  std::uint32_t word;
};

// The deletions of the indexed words in an open-addressing table.
struct DeletionIndex {
  std::vector<DeletionEntry> slots;  // word noWord: free; a power of two in size
};

constexpr std::uint32_t noWord = ~std::uint32_t{0};

// Places every entry in the index.
void buildDeletionIndex(DeletionIndex& index, const std::vector<DeletionEntry>& entries) {
  std::size_t size = 16;
  while (size < 2 * entries.size()) size *= 2;
  index.slots.assign(size, DeletionEntry{0, noWord});
  for (const DeletionEntry& entry : entries)
    index.slots[probeOpenTable(size, entry.hash, [&](std::size_t at) { return index.slots[at].word == noWord; })] =
        entry;
}

// Calls meet(word) for every indexed word with a deletion of this hash.
template <class Meet>
void findDeletions(const DeletionIndex& index, std::uint64_t hash, Meet meet) {
  // Every slot up to the first free one may hold a deletion of this hash.
  probeOpenTable(index.slots.size(), hash, [&](std::size_t at) {
    const DeletionEntry& entry = index.slots[at];
    if (entry.word == noWord) return true;
    if (entry.hash == hash) meet(entry.word);
    return false;
  });
}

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
  // measured against every item of a near length.
  std::vector<DeletionEntry> entries;
  // The longer words by length, then by index: a list, never a table
  // indexed by length, which a word of a hundred MiB would make huge.
  std::vector<std::pair<std::size_t, std::uint32_t>> longByLength;
  std::size_t shortest = ~std::size_t{0}, longestIndexed = 0, longest = 0;
  std::string scratch;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view word = table.words[i];
    longest = std::max(longest, word.size());
    if (word.size() > indexedLength) {
      longByLength.emplace_back(word.size(), i);
      continue;
    }
    shortest = std::min(shortest, word.size());
    longestIndexed = std::max(longestIndexed, word.size());
    forEachDeletion(word, scratch, [&](std::string_view variant) {
      entries.push_back({std::hash<std::string_view>{}(variant), i});
    });
  }
  std::sort(longByLength.begin(), longByLength.end());
  DeletionIndex index;
  buildDeletionIndex(index, entries);
  std::vector<std::vector<Suggestion>> lists(count);
  std::vector<std::uint64_t> lastMet(count, 0);  // serial of the last item that met each word
  std::uint64_t serial = 0;

  auto measure = [&](std::uint32_t i, std::string_view item) {
    std::vector<Suggestion>& list = lists[i];
    std::size_t limit = suggestionDistance;
    // A full list only takes an item nearer than its farthest one.
    if (list.size() == suggestionLimit) {
      if (list.back().distance == 0) return;
      limit = list.back().distance - 1;
    }
    std::size_t d = countEdits(table.words[i], item, limit);
    if (d <= limit) offerSuggestion(list, item, d);
  };
  auto consider = [&](std::string_view item) {
    ++serial;
    if (!entries.empty() && item.size() + suggestionDistance >= shortest &&
        item.size() <= longestIndexed + suggestionDistance) {
      forEachDeletion(item, scratch, [&](std::string_view variant) {
        findDeletions(index, std::hash<std::string_view>{}(variant), [&](std::uint32_t i) {
          if (lastMet[i] == serial) return;
          lastMet[i] = serial;
          measure(i, item);
        });
      });
    }
    if (item.size() + suggestionDistance > indexedLength && item.size() <= longest + suggestionDistance) {
      const std::size_t low = item.size() > suggestionDistance ? item.size() - suggestionDistance : 0;
      const std::size_t high = item.size() + suggestionDistance;
      auto at = std::lower_bound(longByLength.begin(), longByLength.end(), std::make_pair(low, std::uint32_t{0}));
      for (; at != longByLength.end() && at->first <= high; ++at) measure(at->second, item);
    }
  };
  // An item too long to be near any word is cut by the walk to a length
  // that is not near one either.
  int rc = readPairs(path, findPrefixLimit(table.words),
                     [&](const WalkedToken& term, std::string_view result, const WalkedToken&) {
                       consider(fromResults ? result : term.bytes);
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

