#include "reader/unit_set.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "lookup/batch_lookup.h"
#include "lookup/token_walk.h"
#include "scan/dictionary_format.h"
#include "store/open_table.h"

namespace {

constexpr std::uint32_t noEdge = ~std::uint32_t{0};

// Returns the edge of state (not the root) on byte c in the automaton
// being built, or noEdge.
std::uint32_t findEdge(const TextSubstrings& subs, std::uint32_t state, unsigned char c) {
  std::uint32_t e = subs.firstEdge[state];
  while (e != noEdge && subs.edgeByte[e] != c) e = subs.edgeNext[e];
  return e;
}

// Gives state (not the root) an edge to target on byte c, which it has not.
void addEdge(TextSubstrings& subs, std::uint32_t state, unsigned char c, std::uint32_t target) {
  subs.edgeByte.push_back(c);
  subs.edgeTo.push_back(target);
  subs.edgeNext.push_back(subs.firstEdge[state]);
  subs.firstEdge[state] = static_cast<std::uint32_t>(subs.edgeTo.size() - 1);
}

// Returns where state's target on byte c is held (a root edge or an edge's
// target), or null for none.
std::uint32_t* findTargetSlot(TextSubstrings& subs, std::uint32_t state, unsigned char c) {
  if (state == 0) return subs.rootEdge[c] ? &subs.rootEdge[c] : nullptr;
  const std::uint32_t e = findEdge(subs, state, c);
  return e == noEdge ? nullptr : &subs.edgeTo[e];
}

// Adds a state of the given length and link; returns its index.
std::uint32_t addState(TextSubstrings& subs, std::uint32_t length, std::uint32_t link) {
  subs.length.push_back(length);
  subs.link.push_back(link);
  subs.firstEdge.push_back(noEdge);
  return static_cast<std::uint32_t>(subs.length.size() - 1);
}

// Extends the automaton whose whole string ends in state last by byte c;
// returns the state the longer string ends in.
std::uint32_t extendSubstrings(TextSubstrings& subs, std::uint32_t last, unsigned char c) {
  const std::uint32_t cur = addState(subs, subs.length[last] + 1, 0);
  std::uint32_t p = last;
  std::uint32_t* slot;
  while (!(slot = findTargetSlot(subs, p, c))) {
    if (p == 0) {
      subs.rootEdge[c] = cur;
      return cur;
    }
    addEdge(subs, p, c, cur);
    p = subs.link[p];
  }
  const std::uint32_t q = *slot;
  if (subs.length[p] + 1 == subs.length[q]) {
    subs.link[cur] = q;
    return cur;
  }
  const std::uint32_t clone = addState(subs, subs.length[p] + 1, subs.link[q]);
  // The clone leaves by the same edges as q.
  for (std::uint32_t e = subs.firstEdge[q]; e != noEdge; e = subs.edgeNext[e]) {
    const unsigned char byte = subs.edgeByte[e];
    const std::uint32_t to = subs.edgeTo[e];
    addEdge(subs, clone, byte, to);
  }
  // The slots stay put while edges are only redirected.
  for (slot = findTargetSlot(subs, p, c); slot && *slot == q; slot = findTargetSlot(subs, p, c)) {
    *slot = clone;
    if (p == 0) break;
    p = subs.link[p];
  }
  subs.link[q] = clone;
  subs.link[cur] = clone;
  return cur;
}

// Lays the edges of the built automaton out state by state.
void layOutEdges(TextSubstrings& subs) {
  const std::size_t states = subs.length.size();
  std::vector<std::uint32_t> to;
  std::vector<unsigned char> bytes;
  to.reserve(subs.edgeTo.size());
  bytes.reserve(subs.edgeTo.size());
  subs.edgesFrom.assign(states + 1, 0);
  for (std::size_t s = 0; s < states; ++s) {
    subs.edgesFrom[s] = static_cast<std::uint32_t>(to.size());
    for (std::uint32_t e = subs.firstEdge[s]; e != noEdge; e = subs.edgeNext[e]) {
      to.push_back(subs.edgeTo[e]);
      bytes.push_back(subs.edgeByte[e]);
    }
  }
  subs.edgesFrom[states] = static_cast<std::uint32_t>(to.size());
  subs.edgeTo.swap(to);
  subs.edgeByte.swap(bytes);
  subs.firstEdge = {};
  subs.edgeNext = {};
}

// A table from keys (never 0) to indexes, by open addressing.
struct KeyIndex {
  std::vector<std::uint64_t> keys;    // 0 for a free slot
  std::vector<std::uint64_t> values;
  std::size_t used = 0;
};

// Finds key in table, adding it with value when it is not there; returns
// the value it has.
std::uint64_t findOrAddKey(KeyIndex& table, std::uint64_t key, std::uint64_t value) {
  if (2 * (table.used + 1) > table.keys.size()) {
    KeyIndex bigger;
    bigger.keys.assign(std::max<std::size_t>(64, 2 * table.keys.size()), 0);
    bigger.values.assign(bigger.keys.size(), 0);
    for (std::size_t i = 0; i < table.keys.size(); ++i)
      if (table.keys[i]) findOrAddKey(bigger, table.keys[i], table.values[i]);
    table = std::move(bigger);
  }
  const std::size_t at = probeOpenTable(table.keys.size(), mixBits(key), [&](std::size_t i) {
    return table.keys[i] == 0 || table.keys[i] == key;
  });
  if (table.keys[at] == 0) {
    table.keys[at] = key;
    table.values[at] = value;
    ++table.used;
  }
  return table.values[at];
}

// The value that stands for none.
constexpr std::uint64_t noValue = ~std::uint64_t{0};

// Finds key in table; returns its value, or noValue.
std::uint64_t findKey(const KeyIndex& table, std::uint64_t key) {
  if (table.keys.empty()) return noValue;
  const std::size_t at = probeOpenTable(table.keys.size(), mixBits(key), [&](std::size_t i) {
    return table.keys[i] == 0 || table.keys[i] == key;
  });
  return table.keys[at] == key ? table.values[at] : noValue;
}

// Gives key, which table holds, the value value.
void setKeyValue(KeyIndex& table, std::uint64_t key, std::uint64_t value) {
  const std::size_t at = probeOpenTable(table.keys.size(), mixBits(key), [&](std::size_t i) {
    return table.keys[i] == 0 || table.keys[i] == key;
  });
  table.values[at] = value;
}

// What the first pass leaves for the second.
struct FirstPass {
  const TextSubstrings* subs = nullptr;
  KeyIndex firstSeen;                  // the tokens of the file inside some word, by their key, at their first index
  std::vector<std::string> candidates; // the terms whose lookup may yield a unit, in the order met
  KeyIndex candidateByHash;             // the last candidate of each hash of a term
  std::vector<std::uint64_t> sameHash; // each candidate's previous one of the same hash, or noValue
  std::vector<std::string> categories; // the distinct category names, in file order
  std::unordered_set<std::string> categoryNames;  // the same, to tell a name met before
  bool failed = false;                 // a long token could not be read whole
};

// Adds term as a candidate unless it is one; reads it whole first when the
// walk kept only its first bytes.
void addCandidate(FirstPass& pass, const WalkedToken& term) {
  std::string whole;
  if (readWhole(term, whole) != 0) {
    pass.failed = true;
    return;
  }
  const std::uint64_t hash = std::hash<std::string>{}(whole) | 1;  // never 0, the free slot
  const std::uint64_t index = pass.candidates.size();
  std::uint64_t last = findOrAddKey(pass.candidateByHash, hash, index);
  if (last != index) {
    for (std::uint64_t i = last; i != noValue; i = pass.sameHash[i])
      if (pass.candidates[i] == whole) return;
    setKeyValue(pass.candidateByHash, hash, index);
  }
  pass.sameHash.push_back(last == index ? noValue : last);
  pass.candidates.push_back(std::move(whole));
}

// Walks the dictionary once, filling pass; returns what walkTokensOf returned.
int walkFirstPass(const char* path, std::size_t limit, FirstPass& pass) {
  ReadingPlace place = atIterationStart;
  bool headerSeen = false;    // a header came before the current token
  bool inEnd = false;         // the section in force is "#end": a lookup stopping there finds nothing
  bool afterItem = false;     // the token before the current one was a compared item
  bool itemInEnd = false;
  KeptToken item;             // that item
  std::string lastCategory;   // the category of the last header
  std::uint64_t index = 0;
  int rc = walkTokensOf(path, limit, [&](const WalkedToken& tok) {
    const std::uint64_t key = tok.whole ? findTextSubstring(*pass.subs, tok.bytes) : 0;
    const bool inside = key != 0;
    if (inside) findOrAddKey(pass.firstSeen, key, index);
    ++index;
    // The result of a lookup that stops at an item is the token after it,
    // whatever that token is to the scan.
    if (afterItem && inside && !itemInEnd) addCandidate(pass, item.view());
    afterItem = false;
    switch (stepReadingPlace(place, tok.bytes)) {
      case headerMarkerRole:
        headerSeen = true;
        break;
      case categoryRole: {
        std::string name;
        if (readWhole(tok, name) != 0) {
          pass.failed = true;
          return true;
        }
        inEnd = name == notFoundCategory;
        if (pass.categoryNames.insert(name).second) pass.categories.push_back(name);
        lastCategory = std::move(name);
        break;
      }
      case itemRole:
        afterItem = true;
        item.keep(tok);
        itemInEnd = inEnd;
        break;
    }
    return pass.failed;
  });
  if (rc < 0) return rc;
  if (pass.failed) {
    errno = errno ? errno : EIO;
    return -1;
  }
  // The last token, an item with nothing after it, is its own result.
  if (afterItem && !itemInEnd && item.whole && findTextSubstring(*pass.subs, item.bytes) != 0)
    addCandidate(pass, item.view());
  // Past the end of a file that does not end in "#end", a lookup that
  // finds nothing stops in the last category with the last token read:
  // then the tokens never compared (the header markers and the category
  // names) yield a result as well.
  if (headerSeen && lastCategory != notFoundCategory) {
    addCandidate(pass, WalkedToken{headerMarker});
    for (const std::string& name : pass.categories) addCandidate(pass, WalkedToken{name});
  }
  return rc;
}

}  // namespace

void buildTextSubstrings(const std::vector<std::string_view>& words, TextSubstrings& subs) {
  subs = TextSubstrings{};
  addState(subs, 0, 0);
  std::uint32_t last = 0;
  for (std::string_view word : words) {
    for (unsigned char c : word) last = extendSubstrings(subs, last, c);
    last = extendSubstrings(subs, last, '\n');
    subs.longest = std::max(subs.longest, word.size());
  }
  layOutEdges(subs);
}

std::uint64_t findTextSubstring(const TextSubstrings& subs, std::string_view token) {
  if (token.empty() || token.size() > subs.longest) return 0;
  std::uint32_t state = subs.rootEdge[static_cast<unsigned char>(token[0])];
  for (std::size_t i = 1; i < token.size() && state != 0; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    std::uint32_t next = 0;
    for (std::uint32_t e = subs.edgesFrom[state], end = subs.edgesFrom[state + 1]; e < end; ++e) {
      if (subs.edgeByte[e] == c) {
        next = subs.edgeTo[e];
        break;
      }
    }
    state = next;
  }
  return state == 0 ? 0 : std::uint64_t{state} << 32 | token.size();
}

int collectUnits(const char* path, const std::vector<std::string_view>& words, UnitSet& set) {
  TextSubstrings subs;
  buildTextSubstrings(words, subs);
  FirstPass pass;
  pass.subs = &subs;
  errno = 0;
  if (walkFirstPass(path, findPrefixLimit(words), pass) < 0) return -1;
  const std::vector<std::string>& terms = pass.candidates;
  // A lookup that stops before any header keeps the category it started
  // with: in a fresh run the empty one.  The batch carries it from word to
  // word, but the terms met before any header come first in it, and so
  // carry the empty category they all start from.
  std::string token, category;
  std::vector<BatchAnswer> answers;
  if (!terms.empty() && lookUpBatch(path, terms, token, category, answers) != 0) return -1;
  std::unordered_map<std::string, std::size_t> unitOf;
  std::vector<Unit> units;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::string& stopped = *answers[i].category;
    if (stopped == notFoundCategory || stopped == hintCategory) continue;
    const std::string& result = *answers[i].result;
    const std::uint64_t key = findTextSubstring(subs, result);
    const std::uint64_t seen = key ? findKey(pass.firstSeen, key) : noValue;
    if (seen == noValue) continue;
    auto [at, added] = unitOf.try_emplace(result, units.size());
    if (added) units.push_back(Unit{result, seen, {}, false});
    Unit& unit = units[at->second];
    unit.glosses.push_back({terms[i], stopped});
    unit.inner = unit.inner || stopped != prefixCategory;
  }
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.firstSeen < b.firstSeen; });
  set.units = std::move(units);
  return 0;
}
