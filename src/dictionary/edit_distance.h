// Edit distance between tokens, for the checker's near-miss warnings and the
// suggestions for terms that are not in the dictionary.
#pragma once

#include <cstddef>
#include <string_view>

// Counts the single-byte insertions, deletions and replacements that turn a
// into b; returns the count, or limit + 1 once it exceeds limit.
std::size_t countEdits(std::string_view a, std::string_view b, std::size_t limit);
