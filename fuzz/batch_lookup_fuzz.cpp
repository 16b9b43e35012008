// Differential fuzzing of the one-pass batch lookup: for every word of a
// batch, the result and category it gives must be those of the plain ">>"
// reference lookup run word by word (over the file's tokens, read once),
// each starting from what the previous one left, with the bound taken from
// a count that may have seen another file than the lookups do.  The reverse lookup and the suggestions run on
// the same batch, under the sanitizers.
//
// The input is a sequence of parts separated by the byte 0x01.  The first
// part is the dictionary that is counted.  Each later part starts with an
// operation byte:
//   'w' bytes   rewrite the file with bytes after the count (every lookup sees them)
//   'g' s0..s7  rewrite the file with a generated dictionary drawn from the
//               seed s0..s7, and add twenty of its tokens and near misses to the batch
//   'l' text    rewrite the file with text in which every word "*" n0 n1 c tail
//               (four bytes or more) stands for a long token described sparsely:
//               8 * (n0 + 256 * n1) bytes c, then tail; c '~' stands for blanks, a
//               long gap instead.  Each long token and its near misses (a byte
//               more, a byte less, its first byte changed) join the batch.
//               An input's long tokens hold 1 MiB at most; past that, a word is
//               written as it stands.
//   other       add each whitespace-separated word of the part's rest to the batch
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "lookup/batch_lookup.h"
#include "lookup/reverse_lookup.h"
#include "lookup/suggestions.h"
#include "scan/dictionary.h"
#include "scan/dictionary_format.h"
#include "edit_distance/edit_distance.h"
#include "dictionary_generator.h"
#include "fuzz_support.h"
#include "scan/reference_scan.h"

namespace {

constexpr char partSeparator = '\x01';

std::string dictPath;  // the dictionary file, in a private working directory

// Writes bytes as the dictionary file; returns nothing.
void putBytes(std::string_view bytes) {
  std::FILE* file = std::fopen(dictPath.c_str(), "wb");
  if (!file) std::abort();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Stops the run with a message naming what differed; returns never.
[[noreturn]] void reportMismatch(const char* what, std::size_t word, std::string_view expected,
                                 std::string_view actual) {
  std::fprintf(stderr, "MISMATCH: %s of word %zu: reference %s, batch %s\n", what, word,
               escapeBytes(expected, 200).c_str(), escapeBytes(actual, 200).c_str());
  std::abort();
}

constexpr std::size_t longBudget = std::size_t{1} << 20;  // bytes of long tokens per input

// Writes text out with each word "*" n0 n1 c tail expanded to 8 * (n0 + 256 *
// n1) bytes c (blanks for '~') followed by tail, while the expansions of the input
// (counted in longBytes) stay within longBudget; appends every long token
// and its near misses to words; returns the bytes.
std::string expandLongTokens(std::string_view text, std::size_t& longBytes, std::vector<std::string>& words) {
  std::string bytes;
  std::size_t at = 0;  // the first byte of text not yet written
  for (std::string_view word : splitTokens(text)) {
    const std::size_t start = static_cast<std::size_t>(word.data() - text.data());
    bytes.append(text.substr(at, start - at));
    at = start + word.size();
    const std::size_t length = word.size() >= 4 && word[0] == '*'
                                   ? 8 * (static_cast<unsigned char>(word[1]) + 256u * static_cast<unsigned char>(word[2]))
                                   : 0;
    if (length == 0 || longBytes + length > longBudget) {
      bytes.append(word);
      continue;
    }
    longBytes += length;
    const bool gap = word[3] == '~';
    std::string tok(length, gap ? ' ' : word[3]);
    tok.append(word.substr(4));
    bytes += tok;
    // A gap is no word to look up.
    if (gap) continue;
    words.push_back(tok + "a");
    words.push_back(tok.substr(0, tok.size() - 1));
    std::string other = tok;
    other[0] = other[0] == 'z' ? 'y' : 'z';
    words.push_back(std::move(other));
    words.push_back(std::move(tok));
  }
  bytes.append(text.substr(at));
  return bytes;
}


// Makes the working directory; returns 0.
// Returns the items of the pairs of a file's tokens as the lookup tool takes
// them (every section but "#end", two by two): the terms, or the results
// when fromResults is set.
std::vector<std::string_view> pairItems(const std::vector<std::string>& tokens, bool fromResults) {
  std::vector<std::string_view> items;
  ReadingPlace place = atIterationStart;
  bool inPairs = false;
  std::size_t count = 0;
  std::string_view term;
  for (const std::string& tok : tokens) {
    switch (stepReadingPlace(place, tok)) {
      case headerMarkerRole:
        continue;
      case categoryRole:
        inPairs = tok != notFoundCategory;
        count = 0;
        continue;
      case itemRole:
        break;
    }
    if (!inPairs) continue;
    if (count++ % 2 == 0) {
      term = tok;
    } else {
      items.push_back(fromResults ? std::string_view(tok) : term);
    }
  }
  return items;
}

// Measures word against every item; returns the up to suggestionLimit
// nearest distinct items within suggestionDistance edits, ties in file order.
std::vector<std::string> nearestItems(const std::vector<std::string_view>& items, const std::string& word) {
  std::vector<std::pair<std::size_t, std::string_view>> near;
  for (std::string_view item : items) {
    std::size_t d = countEdits(word, item, suggestionDistance);
    if (d > suggestionDistance) continue;
    bool seen = false;
    for (const auto& [distance, kept] : near) seen = seen || kept == item;
    if (!seen) near.emplace_back(d, item);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> nearest;
  for (std::size_t k = 0; k < near.size() && k < suggestionLimit; ++k) nearest.emplace_back(near[k].second);
  return nearest;
}

// Checks that an answer for word stops where the file holds word as a
// whole token, or says it never met it; returns nothing.
void checkStopPlace(const std::string& file, const BatchAnswer& answer, std::string_view word, std::size_t i) {
  if (answer.stopAt == batchNeverMet) return;
  const std::uint64_t at = answer.stopAt;
  const auto spaceAt = [&](std::uint64_t k) { return isTokenSpace(static_cast<unsigned char>(file[k])); };
  if (at > file.size() || file.size() - at < word.size() || file.compare(at, word.size(), word) != 0 ||
      (at > 0 && !spaceAt(at - 1)) || (at + word.size() < file.size() && !spaceAt(at + word.size())))
    reportMismatch("stop place", i, std::string(word), std::to_string(at));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dictPath = makeFuzzDirectory() + "/units.dat";
  return 0;
}

// Runs one input; returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = splitParts(input, partSeparator);

  putBytes(parts[0]);
  RefDictionary ref;
  if (referenceCountTokens(dictPath.c_str(), ref) != 0) return 0;
  std::vector<std::string> words;
  bool longTokens = false;     // a file with long tokens was written
  std::size_t longBytes = 0;   // bytes of the long tokens written so far
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    char op = part.empty() ? ' ' : part[0];
    std::string_view rest = part.empty() ? part : part.substr(1);
    if (op == 'w') {
      putBytes(rest);
    } else if (op == 'g') {
      std::uint64_t seed = 0;
      for (std::size_t j = 0; j < rest.size() && j < 8; ++j)
        seed |= std::uint64_t{static_cast<unsigned char>(rest[j])} << (8 * j);
      SeededRandom random{mixSeed(seed, 7)};
      ShapedDictionary generated = generateSmallDictionary(random, 6, 5);
      putBytes(generated.bytes);
      for (int k = 0; k < 20; ++k) words.push_back(chooseEntry(random, generated.tokens, generated.preferred));
    } else if (op == 'l') {
      putBytes(expandLongTokens(rest, longBytes, words));
      longTokens = longTokens || longBytes > 0;
    } else {
      for (std::string_view word : splitTokens(rest)) words.emplace_back(word);
    }
  }
  // Each word compares long words with every item of the file.
  const std::size_t mostWords = longTokens ? 40 : 400;
  if (words.size() > mostWords) words.resize(mostWords);
  // The file does not change during the lookups: the reference reads its
  // tokens once and runs each word's scan over them.
  std::vector<std::string> fileTokens;
  if (referenceReadTokens(dictPath.c_str(), fileTokens) != 0) std::abort();

  // A batch of one distinct word takes the translator's entry scan: the
  // first word alone, twice, from the state the session starts in.
  if (!words.empty()) {
    RefDictionary alone = ref;
    std::string aloneToken = ref.token, aloneCategory = ref.category;
    std::vector<BatchAnswer> aloneAnswers;
    if (lookUpBatch(dictPath.c_str(), {words[0], words[0]}, aloneToken, aloneCategory, aloneAnswers) != 0)
      std::abort();
    int outcome = referenceLookUpTokens(fileTokens, words[0], alone);
    if (aloneAnswers.size() != 2) std::abort();
    std::string file;
    if (readWholeFile(dictPath.c_str(), file) != 0) std::abort();
    for (const BatchAnswer& answer : aloneAnswers) {
      checkStopPlace(file, answer, words[0], 0);
      if (*answer.category != alone.category) reportMismatch("category alone", 0, alone.category, *answer.category);
      if (*answer.result != alone.token) reportMismatch("result alone", 0, alone.token, *answer.result);
      if (isFoundAnswer(answer) != (outcome == lookupFound)) reportMismatch("outcome alone", 0, "", "");
    }
  }

  std::string batchToken = ref.token, batchCategory = ref.category;
  std::vector<BatchAnswer> answers;
  if (lookUpBatch(dictPath.c_str(), words, batchToken, batchCategory, answers) != 0) std::abort();
  if (answers.size() != words.size()) std::abort();
  std::string file;
  if (readWholeFile(dictPath.c_str(), file) != 0) std::abort();
  for (std::size_t i = 0; i < words.size(); ++i) {
    checkStopPlace(file, answers[i], words[i], i);
    int outcome = referenceLookUpTokens(fileTokens, words[i], ref);
    if (*answers[i].category != ref.category) reportMismatch("category", i, ref.category, *answers[i].category);
    if (*answers[i].result != ref.token) reportMismatch("result", i, ref.token, *answers[i].result);
    if (isFoundAnswer(answers[i]) != (outcome == lookupFound)) reportMismatch("outcome", i, "", "");
  }
  // The stops alone, as the reader asks for them, are the batch's own.
  std::vector<std::uint64_t> stops;
  if (findBatchStops(dictPath.c_str(), words, stops) != 0 || stops.size() != words.size()) std::abort();
  for (std::size_t i = 0; i < words.size(); ++i)
    if (stops[i] != answers[i].stopAt)
      reportMismatch("stop alone", i, std::to_string(answers[i].stopAt), std::to_string(stops[i]));
  if (batchToken != ref.token) reportMismatch("token left", words.size(), ref.token, batchToken);
  if (batchCategory != ref.category) reportMismatch("category left", words.size(), ref.category, batchCategory);

  // The reverse lookup and the suggestions read the same file: no sanitizer
  // report, and for the first words exactly the suggestions that measuring
  // every item of the pairs gives.
  PairMatches matches;
  if (collectPairsByResult(dictPath.c_str(), words, matches) != 0) std::abort();
  for (std::size_t i = 0; i < words.size(); ++i)
    if (visitPairs(matches, i, [](std::string_view, std::string_view) {}) < 0) std::abort();
  dropPairMatches(matches);
  std::vector<std::vector<std::string>> suggestions;
  const bool fromResults = (size & 1) != 0;
  if (suggestItems(dictPath.c_str(), words, fromResults, suggestions) != 0) std::abort();
  const std::vector<std::string_view> items = pairItems(fileTokens, fromResults);
  for (std::size_t i = 0; i < words.size() && i < 40; ++i) {
    std::vector<std::string> expected = nearestItems(items, words[i]);
    if (suggestions[i] != expected) {
      auto join = [](const std::vector<std::string>& list) {
        std::string all;
        for (const std::string& item : list) all += (all.empty() ? "" : "|") + item;
        return all;
      };
      reportMismatch("suggestions", i, join(expected), join(suggestions[i]));
    }
  }
  return 0;
}
