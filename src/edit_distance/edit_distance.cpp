#include "edit_distance/edit_distance.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Counts the bytes that a and b share at their start (at their end, when
// fromEnd is set); returns the count.
std::size_t countSharedBytes(std::string_view a, std::string_view b, bool fromEnd) {
  const std::size_t most = std::min(a.size(), b.size());
  const char* p = fromEnd ? a.data() + a.size() - most : a.data();
  const char* q = fromEnd ? b.data() + b.size() - most : b.data();
  // Whole stretches by memcmp first: the shared part of two long relatives
  // is nearly all of them.
  constexpr std::size_t stretch = 64;
  std::size_t shared = 0;
  if (fromEnd) {
    while (shared + stretch <= most && std::memcmp(p + most - shared - stretch, q + most - shared - stretch, stretch) == 0)
      shared += stretch;
    while (shared < most && p[most - shared - 1] == q[most - shared - 1]) ++shared;
  } else {
    while (shared + stretch <= most && std::memcmp(p + shared, q + shared, stretch) == 0) shared += stretch;
    while (shared < most && p[shared] == q[shared]) ++shared;
  }
  return shared;
}

}  // namespace

std::size_t countEdits(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t over = limit + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return over;
  // A common start and a common end change nothing in the count, and
  // near relatives of a long token differ in a few bytes: trimming them
  // first leaves those few bytes to compare.
  const std::size_t start = countSharedBytes(a, b, false);
  a.remove_prefix(start);
  b.remove_prefix(start);
  const std::size_t end = countSharedBytes(a, b, true);
  a.remove_suffix(end);
  b.remove_suffix(end);
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size()), m = static_cast<std::ptrdiff_t>(b.size());
  // Diagonal by diagonal (cells (i, i + d)), edit count by edit count: the
  // farthest row that e edits reach on diagonal d comes from the farthest
  // rows of e - 1 edits on d and its two neighbours, then slides along the
  // bytes that match, which countSharedBytes compares in stretches.  The
  // work grows with the square of the limit and the bytes slid over, not
  // with the length times the limit, so two long tokens that differ in a
  // byte at each end cost two slides.
  const std::ptrdiff_t band = static_cast<std::ptrdiff_t>(std::min<std::size_t>(limit, a.size() + b.size()));
  constexpr std::ptrdiff_t unreached = -1;
  // Row reached on diagonal d in slot d + band + 1; slots 0 and 2 * band + 2
  // stay unreached.
  std::vector<std::ptrdiff_t> last(static_cast<std::size_t>(2 * band + 3), unreached), now = last;
  const std::ptrdiff_t target = m - n;
  auto slide = [&](std::ptrdiff_t i, std::ptrdiff_t d) {
    return i + static_cast<std::ptrdiff_t>(countSharedBytes(a.substr(static_cast<std::size_t>(i)),
                                                            b.substr(static_cast<std::size_t>(i + d)), false));
  };
  for (std::ptrdiff_t e = 0; e <= band; ++e) {
    for (std::ptrdiff_t d = -e; d <= e; ++d) {
      const std::size_t at = static_cast<std::size_t>(d + band + 1);
      // The diagonal must cross the table: row i and column i + d in range.
      if (d > m || -d > n) {
        now[at] = unreached;
        continue;
      }
      std::ptrdiff_t i = e == 0 ? 0 : unreached;
      if (e > 0) {
        if (last[at] != unreached) i = std::max(i, last[at] + 1);            // a replacement
        if (last[at - 1] != unreached) i = std::max(i, last[at - 1]);        // a byte of b inserted
        if (last[at + 1] != unreached) i = std::max(i, last[at + 1] + 1);    // a byte of a deleted
        if (i == unreached) {
          now[at] = unreached;
          continue;
        }
        i = std::max(i, -d);
        i = std::min({i, n, m - d});
      }
      i = slide(i, d);
      now[at] = i;
      if (d == target && i == n) return static_cast<std::size_t>(e);
    }
    last.swap(now);
  }
  return over;
}
