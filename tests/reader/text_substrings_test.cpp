// The substring automaton of a text's words held against every string it
// could be asked about: each substring of some word must be found, two
// different ones must get different keys, and every other string (one
// spanning two words included) must not be found.  The key matcher given
// all those strings at once must find exactly the same inside the words.  Words over two or three
// letters make the automaton split its states again and again, which is
// where a construction goes wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/key_matcher.h"
#include "reader/string_table.h"
#include "reader/unit_set.h"

namespace {

// Every string over letters of at most length bytes.
std::vector<std::string> allStrings(const std::string& letters, std::size_t length) {
  std::vector<std::string> out{""};
  for (std::size_t from = 0; from < out.size(); ++from) {
    if (out[from].size() == length) continue;
    for (char c : letters) out.push_back(out[from] + c);
  }
  return out;
}

// Checks the automaton of words against every string over letters up to
// one byte past the longest word; returns "" or the first fault.
std::string checkAutomaton(const std::vector<std::string>& words, const std::string& letters) {
  std::vector<std::string_view> views(words.begin(), words.end());
  TextSubstrings subs;
  buildTextSubstrings(views, subs);
  std::set<std::string> inside;
  std::size_t longest = 0;
  for (const std::string& w : words) {
    longest = std::max(longest, w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
      for (std::size_t n = 1; i + n <= w.size(); ++n) inside.insert(w.substr(i, n));
  }
  std::map<std::uint64_t, std::string> byKey;
  for (const std::string& s : allStrings(letters, longest + 1)) {
    const std::uint64_t key = findTextSubstring(subs, s);
    if (inside.count(s) == 0) {
      if (key != 0) return "\"" + s + "\" found, though no word holds it";
      continue;
    }
    if (key == 0) return "\"" + s + "\" not found";
    StringSlot want;
    describeString(s, want);
    if (!mayBeInsideWords(subs, s.size(), hashStringSlot(want))) return "\"" + s + "\" kept out by the quick filter";
    auto [at, fresh] = byKey.emplace(key, s);
    if (!fresh) return "\"" + s + "\" and \"" + at->second + "\" share a key";
  }
  // The matcher that seeks a small dictionary's tokens inside the words
  // all at once, given every string as a key, must find the same.
  // Every string, then every third one (so that a walk must fall back
  // along its links), with the table of steps narrow and wide and
  // following the links.
  std::vector<std::string> strings = allStrings(letters, longest + 1);
  struct Table {
    std::size_t steps, narrow;
    const char* name;
  };
  for (std::size_t every : {1, 3}) {
    for (Table table : {Table{stepTableAtMost, narrowNodesAtMost, "narrow steps"},
                        Table{stepTableAtMost, 0, "wide steps"}, Table{0, 0, "links"}}) {
      std::vector<std::string_view> keys;
      for (std::size_t k = 1; k < strings.size(); k += every) keys.push_back(strings[k]);
      KeyMatcher matcher;
      buildKeyMatcher(keys, matcher, table.steps, table.narrow);
      std::vector<bool> found;
      findKeysInside(matcher, views, found);
      for (std::size_t k = 0; k < keys.size(); ++k)
        if (found[k] != (inside.count(std::string(keys[k])) != 0))
          return "the matcher with " + std::string(table.name) + " has \"" + std::string(keys[k]) + "\" " +
                 (found[k] ? "inside" : "outside");
    }
  }
  return "";
}

struct WordsCase {
  const char* name;
  std::vector<std::string> words;
  std::string letters;
};

const WordsCase wordsCases[] = {
    {"one_word", {"kanema"}, "aekmn"},
    {"a_later_word_inside_an_earlier", {"abcab", "bca", "ca"}, "abc"},
    {"an_earlier_word_inside_a_later", {"b", "ab", "cab"}, "abc"},
    {"the_same_word_twice", {"abab", "abab"}, "ab"},
    {"no_token_spans_two_words", {"ab", "ba"}, "ab"},
    {"runs_of_one_letter", {"aaaa", "aa", "aaaaaab"}, "ab"},
    {"bytes_past_0x7f", {"\xc3\xa9\xff", "\xff\xc3"}, "\xc3\xa9\xff"},
    {"more_edges_from_one_state_than_a_step_reads_at_once",
     {"xya", "xyb", "xyc", "xyd", "xye", "xyf", "xyg", "xyh", "xyi", "xyj"}, "abcdefghijxy"},
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class TextSubstringsCases : public ::testing::TestWithParam<WordsCase> {};

TEST_P(TextSubstringsCases, FindsExactlyTheWordsSubstrings) {
  EXPECT_EQ(checkAutomaton(GetParam().words, GetParam().letters), "");
}

INSTANTIATE_TEST_SUITE_P(Words, TextSubstringsCases, ::testing::ValuesIn(wordsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextSubstrings, SeededRandomWordsOverFewLetters) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const std::string letters = round % 2 ? "ab" : "abc";
    std::vector<std::string> words(1 + random() % 6);
    for (std::string& w : words) {
      w.resize(1 + random() % 7);
      for (char& c : w) c = letters[random() % letters.size()];
    }
    const std::string fault = checkAutomaton(words, letters);
    ASSERT_EQ(fault, "") << "round " << round;
  }
}

// Keys of more bytes than a narrow table's nodes can number: the matcher
// must take the wide table, whose node numbers past 65,535 a narrow one
// would cut short.
TEST(KeyMatcherTables, KeysPastTheNarrowBoundAreFoundWhole) {
  std::mt19937 random(5);
  std::vector<std::string> keys(16000);
  for (std::string& k : keys) {
    k.resize(8);
    for (char& c : k) c = static_cast<char>('a' + random() % 20);
  }
  std::vector<std::string_view> views(keys.begin(), keys.end());
  KeyMatcher matcher;
  buildKeyMatcher(views, matcher);
  ASSERT_GT(matcher.fail.size(), narrowNodesAtMost);
  // Every tenth key inside words of three keys; the rest only where the
  // words' seams happen to spell them.
  std::vector<std::string> words;
  for (std::size_t k = 0; k + 20 < keys.size(); k += 30) words.push_back(keys[k] + keys[k + 10] + keys[k + 20]);
  std::vector<std::string_view> wordViews(words.begin(), words.end());
  std::vector<bool> found;
  findKeysInside(matcher, wordViews, found);
  std::set<std::string> inside;
  for (const std::string& w : words)
    for (std::size_t at = 0; at + 8 <= w.size(); ++at) inside.insert(w.substr(at, 8));
  for (std::size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(found[k], inside.count(keys[k]) != 0) << "key " << keys[k];
}

// The quick filter holds each distinct short substring once, so a text
// that repeats its words must not get a larger one: at four bits a place
// and length, 4,000 copies of a word would take 2^21 bits, not 2^7.  Past
// its bound of distinct substrings there is none, and every token goes on
// to the automaton.
TEST(TextSubstrings, QuickFilterIsSizedByDistinctSubstrings) {
  const std::vector<std::string_view> once{"kanemito", "sonu"};
  std::vector<std::string_view> repeated;
  for (int i = 0; i < 2000; ++i) repeated.insert(repeated.end(), once.begin(), once.end());
  TextSubstrings one, many;
  buildTextSubstrings(once, one);
  buildTextSubstrings(repeated, many);
  ASSERT_FALSE(one.shortFilter.empty());
  EXPECT_EQ(many.shortFilter.size(), one.shortFilter.size());
  // 44 distinct substrings (36 of the first word, 10 of the second less
  // "n" and "o" met again): 176 bits, rounded up to four words.
  EXPECT_EQ(one.shortFilter.size(), 4u);
  // Some six million distinct substrings of half a mebibyte of letters.
  std::string random(std::size_t{1} << 19, 'a');
  std::mt19937 bytes(3);
  for (char& c : random) c = static_cast<char>('a' + bytes() % 26);
  TextSubstrings huge;
  buildTextSubstrings({random}, huge);
  EXPECT_TRUE(huge.shortFilter.empty());
  StringSlot want;
  describeString("zzzzzz", want);
  EXPECT_TRUE(mayBeInsideWords(huge, 6, hashStringSlot(want)));
}

TEST(TextSubstrings, EmptyTokenAndNoWords) {
  TextSubstrings subs;
  buildTextSubstrings({}, subs);
  EXPECT_EQ(findTextSubstring(subs, ""), 0u);
  EXPECT_EQ(findTextSubstring(subs, "a"), 0u);
  buildTextSubstrings({"ab"}, subs);
  EXPECT_EQ(findTextSubstring(subs, ""), 0u);
}

}  // namespace
