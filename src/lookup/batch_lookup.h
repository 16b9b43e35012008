// Lookups of a whole batch of words in one pass over the dictionary, with the
// same outcome, word for word, as the translator's scan gives for the same
// words looked up one after the other.
//
// The file is streamed through a TokenReader, never held: memory grows with
// the batch (its distinct words and their results), not with the dictionary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The stop of a word that the scan compared with no token of the file.
inline constexpr std::uint64_t batchNeverMet = ~std::uint64_t{0};

// What one word of a batch left behind: the scan's result token and the
// category it stopped in (never null), and where it stopped.  Words that
// stopped at the same place share the strings.
struct BatchAnswer {
  std::shared_ptr<const std::string> result;
  std::shared_ptr<const std::string> category;
  std::uint64_t stopAt = batchNeverMet;  // file offset of the token it matched, or batchNeverMet
};

// Tells whether an answer counts as found: its category is not "#end".
bool isFoundAnswer(const BatchAnswer& answer);

// Looks up every word of words, in order, in the dictionary at path, as if
// each were looked up in turn by the translator's scan, starting from the
// token and category in token and category (what the session read before);
// puts one answer per word into answers and leaves in token and category
// what the last lookup left.
// Returns 0, or -1 when the file cannot be opened or read (errno tells why;
// answers, token and category are then as they were).
int lookUpBatch(const char* path, const std::vector<std::string>& words,
                std::string& token, std::string& category, std::vector<BatchAnswer>& answers);


// Finds where the scan of every word of words stops in the dictionary at
// path, as lookUpBatch finds it, and nothing else: puts into stops, word for
// word, the file offset of the first token the scan compares equal to it,
// or batchNeverMet.  Returns 0, or -1 when the file cannot be opened or
// read (errno tells why; stops is then unspecified).
int findBatchStops(const char* path, const std::vector<std::string>& words, std::vector<std::uint64_t>& stops);
