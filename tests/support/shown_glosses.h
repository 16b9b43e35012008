// What the reader shows of a unit's glosses, worked out from all of them,
// for the tests and the fuzzer that hold the glosses it keeps against it.
#pragma once

#include <vector>

#include "reader/unit_set.h"

// Returns the glosses of unit a person is shown: its first, and its first
// that is no prefix when the first is one.
inline std::vector<Gloss> findShownGlosses(const Unit& unit) {
  std::vector<Gloss> shown;
  for (const Gloss& g : unit.glosses) {
    if (shown.empty()) {
      shown.push_back(g);
      if (g.category != prefixCategory) break;
    } else if (g.category != prefixCategory) {
      shown.push_back(g);
      break;
    }
  }
  return shown;
}
