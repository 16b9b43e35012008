#include "reader/unit_set.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "lookup/batch_lookup.h"
#include "lookup/token_walk.h"
#include "scan/dictionary_format.h"

namespace {

constexpr std::uint32_t noEdge = ~std::uint32_t{0};

// Returns the state that state goes to on byte c, or 0 for none (the root
// is never a target).
std::uint32_t findTarget(const TextSubstrings& subs, std::uint32_t state, unsigned char c) {
  if (state == 0) return subs.rootEdge[c];
  for (std::uint32_t e = subs.firstEdge[state]; e != noEdge; e = subs.edgeNext[e])
    if (subs.edgeByte[e] == c) return subs.edgeTo[e];
  return 0;
}

// Makes state go to target on byte c, replacing an edge it had on c.
void setTarget(TextSubstrings& subs, std::uint32_t state, unsigned char c, std::uint32_t target) {
  if (state == 0) {
    subs.rootEdge[c] = target;
    return;
  }
  for (std::uint32_t e = subs.firstEdge[state]; e != noEdge; e = subs.edgeNext[e]) {
    if (subs.edgeByte[e] == c) {
      subs.edgeTo[e] = target;
      return;
    }
  }
  subs.edgeByte.push_back(c);
  subs.edgeTo.push_back(target);
  subs.edgeNext.push_back(subs.firstEdge[state]);
  subs.firstEdge[state] = static_cast<std::uint32_t>(subs.edgeTo.size() - 1);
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
  bool atTop = false;  // walked past the root
  while (findTarget(subs, p, c) == 0) {
    setTarget(subs, p, c, cur);
    if (p == 0) {
      atTop = true;
      break;
    }
    p = subs.link[p];
  }
  if (atTop) return cur;
  const std::uint32_t q = findTarget(subs, p, c);
  if (subs.length[p] + 1 == subs.length[q]) {
    subs.link[cur] = q;
    return cur;
  }
  const std::uint32_t clone = addState(subs, subs.length[p] + 1, subs.link[q]);
  // The clone leaves by the same edges as q; they are copied before any
  // change, since setTarget below may add to no list but p's.
  std::vector<std::pair<unsigned char, std::uint32_t>> edges;
  for (std::uint32_t e = subs.firstEdge[q]; e != noEdge; e = subs.edgeNext[e])
    edges.emplace_back(subs.edgeByte[e], subs.edgeTo[e]);
  for (auto [byte, to] : edges) setTarget(subs, clone, byte, to);
  for (; findTarget(subs, p, c) == q; p = subs.link[p]) {
    setTarget(subs, p, c, clone);
    if (p == 0) break;
  }
  subs.link[q] = clone;
  subs.link[cur] = clone;
  return cur;
}

// A hash of byte strings that takes views too, so that a token of the
// walk is looked up without being copied.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using BytesIndex = std::unordered_map<std::string, std::size_t, BytesHash, std::equal_to<>>;

// What the first pass leaves for the second.
struct FirstPass {
  const TextSubstrings* subs = nullptr;
  BytesIndex firstSeen;                // the tokens of the file inside some word, at their first index
  std::vector<std::string> candidates; // the terms whose lookup may yield a unit, in the order met
  BytesIndex candidateOf;              // index of each candidate by its term
  std::vector<std::string> categories; // the distinct category names, in file order
  BytesIndex categoryOf;               // index of each by its name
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
  if (pass.candidateOf.find(whole) != pass.candidateOf.end()) return;
  pass.candidateOf.emplace(whole, pass.candidates.size());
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
    const bool inside = tok.whole && isTextSubstring(*pass.subs, tok.bytes);
    if (inside && pass.firstSeen.find(tok.bytes) == pass.firstSeen.end())
      pass.firstSeen.emplace(std::string(tok.bytes), index);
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
        if (pass.categoryOf.find(name) == pass.categoryOf.end()) {
          pass.categoryOf.emplace(name, pass.categories.size());
          pass.categories.push_back(name);
        }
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
  if (afterItem && !itemInEnd && item.whole && isTextSubstring(*pass.subs, item.bytes))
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
}

bool isTextSubstring(const TextSubstrings& subs, std::string_view token) {
  if (token.empty() || token.size() > subs.longest) return false;
  std::uint32_t state = 0;
  for (unsigned char c : token)
    if ((state = findTarget(subs, state, c)) == 0) return false;
  return true;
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
  BytesIndex unitOf;
  std::vector<Unit> units;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::string& stopped = *answers[i].category;
    if (stopped == notFoundCategory || stopped == hintCategory) continue;
    const std::string& result = *answers[i].result;
    auto seen = pass.firstSeen.find(result);
    if (seen == pass.firstSeen.end()) continue;
    auto [at, added] = unitOf.try_emplace(result, units.size());
    if (added) units.push_back(Unit{result, seen->second, {}, false});
    Unit& unit = units[at->second];
    unit.glosses.push_back({terms[i], stopped});
    unit.inner = unit.inner || stopped != prefixCategory;
  }
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.firstSeen < b.firstSeen; });
  set.units = std::move(units);
  return 0;
}
