#include "reader/word_parse.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>

namespace {

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// One unit found inside a word.
struct Match {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t unit;
};

// Finds every unit inside word that may stand where it is, in the order of
// their ends, into the first of matches, which is grown when it has no
// room left and never shrunk: a unit that may not stand past a word's
// start is kept only at the start.  Puts the number found into found;
// returns the length of the longest.
std::size_t findMatches(const UnitMatcher& m, std::string_view word, std::vector<Match>& matches,
                        std::size_t& found) {
  // Written through a pointer: push_back would load and store the
  // vector's end for every match.
  if (matches.empty()) matches.resize(64);
  Match* out = matches.data();
  Match* room = out + matches.size();
  std::uint32_t longest = 0;
  walkSteps(m, [&](auto step) {
    std::uint32_t node = 0;
    for (std::size_t j = 0; j < word.size(); ++j) {
      node = step(node, static_cast<unsigned char>(word[j]));
      for (std::int32_t t = m.firstOut[node]; t >= 0;) {
        const UnitLink& link = m.links[static_cast<std::size_t>(t)];
        t = link.next;
        const auto end = static_cast<std::uint32_t>(j + 1);
        if (link.length != end && !link.inner) continue;
        longest = std::max(longest, link.length);
        if (out == room) {
          const std::size_t filled = matches.size();
          matches.resize(2 * filled);
          out = matches.data() + filled;
          room = matches.data() + matches.size();
        }
        *out++ = {end - link.length, end, link.unit};
      }
    }
  });
  found = static_cast<std::size_t>(out - matches.data());
  return longest;
}

// A position of the listing's walk: where it stands in the word and what
// it tries next.
struct Frame {
  std::uint32_t pos;
  std::uint32_t left;   // units still to place
  std::size_t next;     // the next match to try from pos
  bool found = false;   // some parse came from here
};

// What parseWord works with, kept from word to word so that its arrays
// keep their room: most words are short, and allocating them afresh for
// each cost as much as the parse.
struct ParseScratch {
  std::vector<Match> matches;
  std::vector<std::uint8_t> reach;
  std::vector<std::uint64_t> ways;
  std::vector<BigCount> ring;
  std::vector<std::size_t> from;
  std::vector<std::uint32_t> fewest;
  std::vector<std::uint32_t> most;
  std::vector<std::uint32_t> firstAt;
  std::vector<std::uint32_t> fewestRing;
  std::vector<std::uint32_t> firstUnit;
  std::vector<std::uint32_t> chosen;
  std::unordered_set<std::uint64_t> deadEnds;  // (position, units left) pairs that led to no parse
  std::vector<Frame> stack;
};
ParseScratch scratch;

// Puts into firstOut each node's nearest on its fail chain, itself first,
// that spells a key of m, or -1, and into links what a walk meets at each
// node that spells one, m's keys being the units of set in order.
void linkUnits(const KeyMatcher& m, const UnitSet& set, std::vector<std::int32_t>& firstOut,
               std::vector<UnitLink>& links) {
  firstOut.assign(m.keyAt.size(), -1);
  links.assign(m.keyAt.size(), UnitLink{});
  for (std::size_t node = 0; node < m.keyAt.size(); ++node) {
    if (m.keyAt[node] < 0) {
      firstOut[node] = m.nextOut[node];
      continue;
    }
    const auto unit = static_cast<std::uint32_t>(m.keyAt[node]);
    firstOut[node] = static_cast<std::int32_t>(node);
    links[node] = {m.nextOut[node], unit, m.keyLength[unit], set.units[unit].inner};
  }
}

// Builds m's automaton forwards over the units of its set; returns nothing.
void buildForwardMatcher(UnitMatcher& m) {
  std::vector<std::string_view> keys;
  keys.reserve(m.set->units.size());
  for (const Unit& unit : m.set->units) keys.push_back(unit.bytes);
  buildKeyMatcher(keys, m, m.stepsAtMost, m.narrowAtMost);
  linkUnits(m, *m.set, m.firstOut, m.links);
  m.forwardBuilt = true;
}

// Returns the mask of a ring of counts a power of two in size that holds
// the last longest + 1 places.
std::size_t findRingMask(std::size_t longest) { return std::bit_ceil(longest + 1) - 1; }

// Puts count, which fits in 64 bits, into parses as its count.
void setSmallCount(WordParses& parses, std::uint64_t count) {
  parses.count.digits.push_back(static_cast<std::uint32_t>(count));
  if (count >> 32) parses.count.digits.push_back(static_cast<std::uint32_t>(count >> 32));
}

// Makes parses list one parse, empty, keeping its room from word to word;
// returns it.
std::vector<std::uint32_t>& clearFirstParse(WordParses& parses) {
  if (parses.listed.empty()) parses.listed.emplace_back();
  parses.listed.resize(1);
  parses.listed.front().clear();
  return parses.listed.front();
}

// Settles the count and the first parse of word into parses from one walk
// of the units spelled backwards, from the word's last byte to its first:
// the units that start at a place are all met at that step, when every
// place past it is settled, so that no match is kept and no second pass
// is made.  From each place, as the pass backward over the matches does:
// the fewest units the rest splits into, the first unit in order among
// those that leave the fewest, and the splits, for the last longestUnit
// places only, in rings a power of two in size.  Returns true when the
// word parses and its count fits in 64 bits; false leaves the word to
// the walk forward, with parses unchanged.
bool findFirstParse(const UnitMatcher& m, std::string_view word, WordParses& parses) {
  const std::size_t n = word.size();
  const std::size_t ringMask = findRingMask(m.longestUnit);
  if (scratch.fewestRing.size() <= ringMask) scratch.fewestRing.resize(ringMask + 1);
  if (scratch.ways.size() <= ringMask) scratch.ways.resize(ringMask + 1);
  if (scratch.firstUnit.size() < n) scratch.firstUnit.resize(n);
  // Raw pointers and copies of the matcher's fields: a store through a
  // vector's element may alias its own or the matcher's, which would have
  // every field loaded again at each step.
  std::uint32_t* const fewest = scratch.fewestRing.data();
  std::uint64_t* const ways = scratch.ways.data();
  std::uint32_t* const firstUnit = scratch.firstUnit.data();
  const KeyMatcher& back = m.backward;
  const std::int32_t* const firstOut = m.backwardFirstOut.data();
  const UnitLink* const links = m.backwardLinks.data();
  fewest[n & ringMask] = 0;
  ways[n & ringMask] = 1;
  bool overflowed = false;
  walkSteps(back, [&](auto step) {
    std::uint32_t node = 0;
    for (std::size_t s = n; s-- > 0;) {
      node = step(node, static_cast<unsigned char>(word[s]));
      std::uint32_t best = none, bestUnit = none;
      std::uint64_t splits = 0;
      // Each unit the walk meets here starts at s and ends within the word.
      for (std::int32_t t = firstOut[node]; t >= 0;) {
        const UnitLink& link = links[t];
        t = link.next;
        if (s != 0 && !link.inner) continue;
        const std::size_t end = (s + link.length) & ringMask;
        const std::uint32_t rest = fewest[end];
        if (rest == none) continue;
        overflowed = __builtin_add_overflow(splits, ways[end], &splits) || overflowed;
        if (rest + 1 < best || (rest + 1 == best && link.unit < bestUnit)) {
          best = rest + 1;
          bestUnit = link.unit;
        }
      }
      fewest[s & ringMask] = best;
      ways[s & ringMask] = splits;
      firstUnit[s] = bestUnit;
    }
  });
  if (fewest[0] == none || overflowed) return false;
  setSmallCount(parses, ways[0]);
  parses.longest = n;
  std::vector<std::uint32_t>& first = clearFirstParse(parses);
  for (std::size_t pos = 0; pos < n; pos += back.keyLength[firstUnit[pos]]) first.push_back(firstUnit[pos]);
  return true;
}

}  // namespace

void addCount(BigCount& a, const BigCount& b) {
  if (a.digits.size() < b.digits.size()) a.digits.resize(b.digits.size(), 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < a.digits.size(); ++i) {
    std::uint64_t sum = carry + a.digits[i] + (i < b.digits.size() ? b.digits[i] : 0);
    a.digits[i] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
    if (carry == 0 && i >= b.digits.size()) break;
  }
  if (carry) a.digits.push_back(static_cast<std::uint32_t>(carry));
}

void subtractSmall(BigCount& a, std::uint64_t b) {
  std::uint64_t borrow = b;
  for (std::size_t i = 0; i < a.digits.size() && borrow; ++i) {
    const std::uint64_t low = borrow & 0xffffffffu;
    const std::uint64_t d = a.digits[i];
    a.digits[i] = static_cast<std::uint32_t>(d - low);
    borrow = (borrow >> 32) + (d < low ? 1 : 0);
  }
  while (!a.digits.empty() && a.digits.back() == 0) a.digits.pop_back();
}

std::string formatCount(const BigCount& a) {
  if (a.digits.empty()) return "0";
  // Most counts fit in 64 bits, and need no long division.
  if (a.digits.size() <= 2)
    return std::to_string(std::uint64_t{a.digits[0]} | (a.digits.size() == 2 ? std::uint64_t{a.digits[1]} << 32 : 0));
  std::vector<std::uint32_t> rest = a.digits;
  std::string reversed;
  while (!rest.empty()) {
    std::uint64_t remainder = 0;
    for (std::size_t i = rest.size(); i-- > 0;) {
      const std::uint64_t cur = (remainder << 32) | rest[i];
      rest[i] = static_cast<std::uint32_t>(cur / 1000000000u);
      remainder = cur % 1000000000u;
    }
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
    for (int k = 0; k < 9; ++k) {
      reversed += static_cast<char>('0' + remainder % 10);
      remainder /= 10;
      if (rest.empty() && remainder == 0) break;
    }
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

void buildUnitMatcher(const UnitSet& set, UnitMatcher& m, std::size_t stepsAtMost, std::size_t narrowAtMost) {
  m = UnitMatcher{};
  m.set = &set;
  m.stepsAtMost = stepsAtMost;
  m.narrowAtMost = narrowAtMost;
  std::vector<std::string> reversed;
  reversed.reserve(set.units.size());
  for (const Unit& unit : set.units) {
    reversed.emplace_back(unit.bytes.rbegin(), unit.bytes.rend());
    m.longestUnit = std::max(m.longestUnit, unit.bytes.size());
  }
  buildKeyMatcher(std::vector<std::string_view>(reversed.begin(), reversed.end()), m.backward, stepsAtMost,
                  narrowAtMost);
  linkUnits(m.backward, set, m.backwardFirstOut, m.backwardLinks);
}

void parseWord(UnitMatcher& m, std::string_view word, std::size_t limit, WordParses& parses) {
  // The first parse keeps its room from word to word.
  if (limit != 1) parses.listed.clear();
  parses.count.digits.clear();
  parses.longest = 0;
  if (limit == 1 && findFirstParse(m, word, parses)) return;
  if (!m.forwardBuilt) buildForwardMatcher(m);
  const std::size_t n = word.size();
  std::size_t found;
  const std::size_t longestUnit = findMatches(m, word, scratch.matches, found);
  const std::span<Match> matches(scratch.matches.data(), found);

  // Backward, the matches taken by their ends from the last: from each
  // place the fewest units the rest of the word splits into, the first
  // unit in order among those whose end leaves the fewest, for the listing
  // the most units, and how many splits there are, in 64 bits while the
  // counts fit.  Every place's values are settled before a match that ends
  // there is met.  The counts are kept for the last longest-unit places
  // only, in a ring a power of two in size, so that a place's slot is a
  // mask away: a slot is set, not added to, by the first match that leads
  // from its place to the end, which is when the place's fewest is set.
  std::vector<std::uint32_t>& fewest = scratch.fewest;
  fewest.assign(n + 1, none);
  fewest[n] = 0;
  const std::size_t ringMask = findRingMask(longestUnit);
  std::vector<std::uint64_t>& ways = scratch.ways;
  if (ways.size() <= ringMask) ways.resize(ringMask + 1);
  ways[n & ringMask] = 1;
  const bool listing = limit != 1;
  std::vector<std::uint32_t>& most = scratch.most;
  if (listing) most.assign(n + 1, 0);
  // Read only where fewest was set along with it: no place needs filling.
  std::vector<std::uint32_t>& firstAt = scratch.firstAt;
  if (firstAt.size() < n) firstAt.resize(n);
  bool overflowed = false;
  for (std::size_t k = matches.size(); k-- > 0;) {
    const Match& x = matches[k];
    if (fewest[x.end] == none) continue;
    const std::uint32_t units = fewest[x.end] + 1;
    const std::uint64_t splits = ways[x.end & ringMask];
    std::uint64_t& to = ways[x.start & ringMask];
    if (fewest[x.start] == none) {
      to = splits;
    } else {
      overflowed = __builtin_add_overflow(to, splits, &to) || overflowed;
    }
    if (units < fewest[x.start] || (units == fewest[x.start] && matches[firstAt[x.start]].unit > x.unit)) {
      fewest[x.start] = units;
      firstAt[x.start] = static_cast<std::uint32_t>(k);
    }
    if (listing) most[x.start] = std::max(most[x.start], most[x.end] + 1);
  }

  if (fewest[0] == none || overflowed) {
    // Forward, which places the word parses up to: the longest prefix
    // that parses, for a word with no parse, or where an exact count
    // starts from.
    std::vector<std::uint8_t>& reach = scratch.reach;
    reach.assign(n + 1, 0);
    reach[0] = 1;
    for (const Match& x : matches)
      if (reach[x.start]) reach[x.end] = 1;
    if (fewest[0] == none) {
      for (std::size_t j = n + 1; j-- > 0;) {
        if (reach[j]) {
          parses.longest = j;
          break;
        }
      }
      parses.listed.clear();
      return;
    }
    // Counted again in full, forward, kept for the last longest-unit places.
    std::vector<BigCount>& ring = scratch.ring;
    ring.resize(longestUnit + 1);
    for (BigCount& c : ring) c.digits.clear();
    ring[0].digits.push_back(1);
    std::size_t filled = 0;  // the last end whose count is settled in the ring
    for (const Match& x : matches) {
      while (filled < x.end) {
        ++filled;
        ring[filled % ring.size()].digits.clear();
      }
      if (reach[x.start]) addCount(ring[x.end % ring.size()], ring[x.start % ring.size()]);
    }
    parses.count = ring[n % ring.size()];
  } else {
    setSmallCount(parses, ways[0]);
  }
  parses.longest = n;

  if (!listing) {
    std::vector<std::uint32_t>& first = clearFirstParse(parses);
    for (std::size_t pos = 0; pos < n; pos = matches[firstAt[pos]].end) first.push_back(matches[firstAt[pos]].unit);
    return;
  }

  // The matches by start, and those of one start by unit, for the walk.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.start != b.start ? a.start < b.start : a.unit < b.unit;
  });
  std::vector<std::size_t>& from = scratch.from;  // matches starting at i: from[i] .. from[i + 1]
  from.assign(n + 2, 0);
  for (const Match& x : matches) ++from[x.start + 1];
  for (std::size_t i = 0; i <= n; ++i) from[i + 1] += from[i];

  // Each number of units in turn, the parses of that many in order; a
  // position and a number of units left that led to none is not tried again.
  std::unordered_set<std::uint64_t>& deadEnds = scratch.deadEnds;
  deadEnds.clear();
  std::vector<Frame>& stack = scratch.stack;
  stack.clear();
  std::vector<std::uint32_t>& chosen = scratch.chosen;
  chosen.clear();
  for (std::uint32_t k = fewest[0]; k <= most[0] && parses.listed.size() < limit; ++k) {
    stack.push_back({0, k, from[0]});
    while (!stack.empty() && parses.listed.size() < limit) {
      Frame& f = stack.back();
      if (f.pos == n) {
        parses.listed.push_back(chosen);
        stack.pop_back();
        if (!stack.empty()) {
          stack.back().found = true;
          chosen.pop_back();
        }
        continue;
      }
      bool pushed = false;
      for (; f.next < from[f.pos + 1]; ++f.next) {
        const Match& x = matches[f.next];
        const std::uint32_t left = f.left - 1;
        if (fewest[x.end] == none || fewest[x.end] > left || most[x.end] < left) continue;
        if (deadEnds.count(std::uint64_t{x.end} << 32 | left)) continue;
        ++f.next;
        chosen.push_back(x.unit);
        stack.push_back({x.end, left, from[x.end]});
        pushed = true;
        break;
      }
      if (pushed) continue;
      const bool found = f.found;
      if (!found) deadEnds.insert(std::uint64_t{f.pos} << 32 | f.left);
      stack.pop_back();
      if (!stack.empty()) {
        stack.back().found = stack.back().found || found;
        chosen.pop_back();
      }
    }
    stack.clear();
    chosen.clear();
  }
}
