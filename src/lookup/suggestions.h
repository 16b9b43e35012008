// Suggestions for words that a lookup did not find: the items of the
// dictionary's pairs within a few edits of each word.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Most suggestions given for one word, and the largest edit distance of one.
inline constexpr std::size_t suggestionLimit = 5;
inline constexpr std::size_t suggestionDistance = 2;

// Reads the dictionary at path once and finds, for each word of words, up
// to suggestionLimit distinct items within suggestionDistance edits of it,
// nearest first and ties in file order: the terms of the pairs (as
// collectPairsByResult takes them), or their results when fromResults is
// set; puts them into suggestions, one list per word.  Returns 0, or -1 when
// the file cannot be opened or read (errno tells why).
int suggestItems(const char* path, const std::vector<std::string>& words, bool fromResults,
                 std::vector<std::vector<std::string>>& suggestions);

