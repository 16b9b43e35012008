#include "edit_distance/edit_distance.h"

#include <algorithm>
#include <vector>

std::size_t countEdits(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t over = limit + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return over;
  // One row of the dynamic-programming table, kept only within limit of
  // its diagonal: cell (i, j) costs at least |i - j|, so the cells outside
  // that band are all over the limit, and the work grows with the length
  // times the limit rather than with the product of the lengths.  A row
  // whose best cell is over the limit means every longer alignment is too.
  std::vector<std::size_t> row(b.size() + 1, over);
  for (std::size_t j = 0; j <= std::min(b.size(), limit); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    const std::size_t from = i > limit ? i - limit : 1;
    const std::size_t to = std::min(b.size(), i + limit);
    std::size_t diagonal = row[from - 1];
    row[from - 1] = from == 1 ? std::min(i, over) : over;
    std::size_t best = row[from - 1];
    for (std::size_t j = from; j <= to; ++j) {
      std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
      best = std::min(best, row[j]);
    }
    if (best > limit) return over;
  }
  return std::min(row[b.size()], over);
}
