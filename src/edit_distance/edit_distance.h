// Edit distance between tokens, for the checker's warnings of category
// names that nearly spell a compose-mode category and for the lookup tool's
// suggestions.
#pragma once

#include <cstddef>
#include <string_view>

// Counts the single-byte insertions, deletions and replacements that turn a
// into b; returns the count, or limit + 1 once it exceeds limit.
std::size_t countEdits(std::string_view a, std::string_view b, std::size_t limit);
