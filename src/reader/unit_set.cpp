#include "reader/unit_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>

#include <sys/stat.h>

#include "lookup/batch_lookup.h"
#include "lookup/token_walk.h"
#include "lookup/word_table.h"
#include "reader/key_matcher.h"
#include "reader/string_table.h"
#include "scan/dictionary_format.h"
#include "store/open_table.h"

std::uint64_t heldDictionaryBytes = std::uint64_t{256} << 10;

namespace {

constexpr std::uint32_t noEdge = ~std::uint32_t{0};

// Gives state (not the root) an edge to target on byte c, which it has not.
void addEdge(TextSubstrings& subs, std::uint32_t state, unsigned char c, std::uint32_t target) {
  TextSubstrings::BuildState& s = subs.states[state];
  if (s.count < TextSubstrings::inlineEdges) {
    s.bytes[s.count] = c;
    s.to[s.count++] = target;
    return;
  }
  subs.buildEdges.push_back({target, s.firstEdge, c});
  s.firstEdge = static_cast<std::uint32_t>(subs.buildEdges.size() - 1);
}

// Returns where state's target on byte c is held (a root edge, a state's
// own or a chained edge's target), or null for none.
std::uint32_t* findTargetSlot(TextSubstrings& subs, std::uint32_t state, unsigned char c) {
  if (state == 0) return subs.rootEdge[c] ? &subs.rootEdge[c] : nullptr;
  TextSubstrings::BuildState& s = subs.states[state];
  for (unsigned i = 0; i < s.count; ++i)
    if (s.bytes[i] == c) return &s.to[i];
  for (std::uint32_t e = s.firstEdge; e != noEdge; e = subs.buildEdges[e].next)
    if (subs.buildEdges[e].byte == c) return &subs.buildEdges[e].to;
  return nullptr;
}

// Adds a state of the given length and link; returns its index.
std::uint32_t addState(TextSubstrings& subs, std::uint32_t length, std::uint32_t link) {
  subs.states.push_back({length, link, {}, {}, 0, noEdge});
  return static_cast<std::uint32_t>(subs.states.size() - 1);
}

// Gives the new state clone, of the length of state p's strings and one
// byte more, the edges and link of q, the state that p reaches by byte c,
// and sends p and those of its suffixes that reached q by c to clone
// instead; returns clone.
std::uint32_t splitState(TextSubstrings& subs, std::uint32_t p, unsigned char c, std::uint32_t q) {
  const std::uint32_t clone = addState(subs, subs.states[p].length + 1, subs.states[q].link);
  for (unsigned i = 0; i < subs.states[q].count; ++i)
    addEdge(subs, clone, subs.states[q].bytes[i], subs.states[q].to[i]);
  for (std::uint32_t e = subs.states[q].firstEdge; e != noEdge; e = subs.buildEdges[e].next) {
    const unsigned char byte = subs.buildEdges[e].byte;
    const std::uint32_t to = subs.buildEdges[e].to;
    addEdge(subs, clone, byte, to);
  }
  // The slots stay put while edges are only redirected.
  for (std::uint32_t* slot = findTargetSlot(subs, p, c); slot && *slot == q; slot = findTargetSlot(subs, p, c)) {
    *slot = clone;
    if (p == 0) break;
    p = subs.states[p].link;
  }
  subs.states[q].link = clone;
  return clone;
}

// Extends the word whose bytes so far end in state last by byte c, in an
// automaton of the substrings of several words (each begun at the root);
// returns the state the longer string ends in.
std::uint32_t extendSubstrings(TextSubstrings& subs, std::uint32_t last, unsigned char c) {
  if (const std::uint32_t* slot = findTargetSlot(subs, last, c)) {
    // The longer string is already a substring of an earlier word.
    const std::uint32_t q = *slot;
    return subs.states[last].length + 1 == subs.states[q].length ? q : splitState(subs, last, c, q);
  }
  const std::uint32_t cur = addState(subs, subs.states[last].length + 1, 0);
  std::uint32_t p = last;
  std::uint32_t* slot;
  while (!(slot = findTargetSlot(subs, p, c))) {
    if (p == 0) {
      subs.rootEdge[c] = cur;
      return cur;
    }
    addEdge(subs, p, c, cur);
    p = subs.states[p].link;
  }
  const std::uint32_t q = *slot;
  subs.states[cur].link = subs.states[p].length + 1 == subs.states[q].length ? q : splitState(subs, p, c, q);
  return cur;
}

// Calls visit(target, byte) for every edge of state (not the root) of the
// automaton being built.
template <class Visit>
void forEachEdge(const TextSubstrings& subs, std::uint32_t state, Visit&& visit) {
  const TextSubstrings::BuildState& s = subs.states[state];
  for (unsigned i = 0; i < s.count; ++i) visit(s.to[i], s.bytes[i]);
  for (std::uint32_t e = s.firstEdge; e != noEdge; e = subs.buildEdges[e].next)
    visit(subs.buildEdges[e].to, subs.buildEdges[e].byte);
}

// Lays the edges of the built automaton out state by state, each with its
// target in one word, so that a step costs one load beside its state's
// bounds; the first two steps from the root go through one table.  The
// states are numbered again breadth first from the root, so that those of
// short strings, which most tokens walk through, lie together near the
// cache, and the states a walk goes on to from one state lie together.
void layOutEdges(TextSubstrings& subs) {
  const std::size_t states = subs.states.size();
  std::vector<std::uint32_t> order{0};  // the states breadth first
  std::vector<std::uint32_t> number(states, noEdge);
  number[0] = 0;
  order.reserve(states);
  // A target is numbered when the walk first meets it, so a state's edges
  // are packed as it is walked: one visit of each state.
  auto visit = [&](std::uint32_t to) {
    if (number[to] == noEdge) {
      number[to] = static_cast<std::uint32_t>(order.size());
      order.push_back(to);
    }
    return number[to];
  };
  for (unsigned c = 0; c < 256; ++c)
    if (subs.rootEdge[c]) visit(subs.rootEdge[c]);
  std::size_t edges = subs.buildEdges.size();
  for (const TextSubstrings::BuildState& s : subs.states) edges += s.count;
  std::vector<std::uint64_t> packed;
  packed.reserve(edges);
  // Every state is reached from the root, so order ends with all of them.
  subs.edgesFrom.assign(states + 1, 0);
  for (std::size_t i = 1; i < order.size(); ++i) {
    subs.edgesFrom[i] = static_cast<std::uint32_t>(packed.size());
    forEachEdge(subs, order[i], [&](std::uint32_t to, unsigned char byte) {
      packed.push_back(std::uint64_t{visit(to)} << 8 | byte);
    });
  }
  subs.edgesFrom[order.size()] = static_cast<std::uint32_t>(packed.size());
  subs.edges.swap(packed);
  for (std::uint32_t& to : subs.rootEdge) to = to ? number[to] : 0;
  subs.rootPair.assign(std::size_t{1} << 16, 0);
  for (unsigned first = 0; first < 256; ++first) {
    const std::uint32_t state = subs.rootEdge[first];
    if (state == 0) continue;
    for (std::uint32_t e = subs.edgesFrom[state]; e < subs.edgesFrom[state + 1]; ++e)
      subs.rootPair[first << 8 | (subs.edges[e] & 0xff)] = static_cast<std::uint32_t>(subs.edges[e] >> 8);
  }
  // Only the walks are left to do.
  subs.states = {};
  subs.buildEdges = {};
}

// The value that stands for none.
constexpr std::uint64_t noValue = ~std::uint64_t{0};

// Where a candidate's lookup would stop if nothing compared before it were
// equal to it, and what it would give there.
struct CandidatePlace {
  std::uint64_t at;        // file offset of the term's token, or batchNeverMet for one never compared
  std::uint32_t result;    // the result's index among the results
  std::uint32_t category;  // the category's index among the categories
};

// A candidate term waiting to be settled, with what its table slot holds.
struct PendingTerm {
  std::string bytes;
  StringSlot want;
  CandidatePlace place;
};

// The terms that wait for their slots at once.
constexpr std::size_t pendingTerms = 16;

// A pair of a small dictionary held until its result is sought inside the
// words.
struct HeldPair {
  std::string item;       // the item, whole
  CandidatePlace place;   // where it stands, and its category
  std::uint32_t result;   // the result's index among the held results
};

// What the first pass leaves for the second.
struct FirstPass {
  const TextSubstrings* subs = nullptr;  // the automaton of the words, unless the pairs are held
  std::size_t longest = 0;               // the longest word's length
  std::vector<std::string> candidates;  // the terms whose lookup may yield a unit, in the order met
  std::vector<CandidatePlace> places;   // where each stops, unless something before it is equal
  std::vector<StringSlot> termSlots;    // the candidates by open addressing, a power of two in size
  std::vector<std::string> results;     // the tokens inside some word that a lookup may yield, once each
  KeyTable resultByKey;                 // the index in results of each, by its key among the substrings
  std::vector<std::string> categories{std::string()};  // the empty one before any header, then the names in file order
  std::unordered_map<std::string, std::uint32_t> categoryIndex;  // the index of each name in categories
  std::vector<std::uint64_t> categoryAt{batchNeverMet};  // the offset of each one's first place
  std::uint64_t markerAt = batchNeverMet;  // the offset of the first header marker
  PendingTerm pending[pendingTerms];    // the terms met last, not yet settled, a ring
  std::size_t next = 0;                 // where in it the next term goes
  std::size_t waiting = 0;              // how many wait there
  bool failed = false;                  // a long token could not be read whole
  std::vector<HeldPair> held;           // without the automaton: the pairs whose result may be inside a word, in the order met
  std::unordered_map<std::string, std::uint32_t> heldIndex;  // the index of each held result
  std::vector<std::string_view> heldResults;  // the held results, once each, viewing heldIndex's keys
};

// Adds the term that pending holds as a candidate unless it is one: only
// its first place as a candidate can be where its lookup stops.
void settleCandidate(FirstPass& pass, const PendingTerm& pending) {
  const std::string_view bytes = pending.bytes;
  StringSlot want = pending.want;
  StringSlot& slot = pass.termSlots[findStringSlotToAdd(pass.termSlots, pass.candidates, bytes, want)];
  if (slot.index != ~std::uint32_t{0}) return;
  want.index = static_cast<std::uint32_t>(pass.candidates.size());
  slot = want;
  pass.candidates.emplace_back(bytes);
  pass.places.push_back(pending.place);
}

// Settles every term that waits in pass.pending, in the order met.
void settlePending(FirstPass& pass) {
  for (; pass.waiting > 0; --pass.waiting)
    settleCandidate(pass, pass.pending[(pass.next - pass.waiting) % pendingTerms]);
}

// Adds term as a candidate that stops at place unless it is one, reading
// it whole first when the walk kept only its first bytes.  Most terms of a
// large dictionary miss the caches in the table, so each is settled only
// pendingTerms terms later, its slot fetched meanwhile.
void addCandidate(FirstPass& pass, const WalkedToken& term, const CandidatePlace& place) {
  if (pass.waiting == pendingTerms) {
    settleCandidate(pass, pass.pending[pass.next]);
    --pass.waiting;
  }
  PendingTerm& pending = pass.pending[pass.next];
  if (!term.whole) {
    if (readWhole(term, pending.bytes) != 0) {
      pass.failed = true;
      return;
    }
  } else {
    pending.bytes.assign(term.bytes);
  }
  describeString(pending.bytes, pending.want);
  pending.place = place;
  prefetchOpenSlot(pass.termSlots, hashStringSlot(pending.want));
  pass.next = (pass.next + 1) % pendingTerms;
  ++pass.waiting;
}

// Adds a token inside some word, whose key is given, to the results a
// lookup may yield unless it is one; returns its index among them.
std::uint32_t addResult(FirstPass& pass, std::string_view token, std::uint64_t key) {
  const std::uint64_t index = pass.results.size();
  const std::uint64_t known = findOrAddKey(pass.resultByKey, key, index);
  if (known != index) return static_cast<std::uint32_t>(known);
  pass.results.emplace_back(token);
  return static_cast<std::uint32_t>(index);
}

// Returns the index of a token among the results when it is inside some
// word, adding it, or noResult, from the automaton of the words.
constexpr std::uint32_t noResult = ~std::uint32_t{0};
std::uint32_t findResult(FirstPass& pass, std::string_view token) {
  const std::uint64_t key = findTextSubstring(*pass.subs, token);
  return key == 0 ? noResult : addResult(pass, token, key);
}

// Takes item, standing at place, as a candidate whose lookup yields
// result, the token after it, when result is inside some word: at once
// from the automaton, or without it held until findHeldResults.
void offerPair(FirstPass& pass, const WalkedToken& item, CandidatePlace place, std::string_view result) {
  if (pass.subs) {
    place.result = findResult(pass, result);
    if (place.result != noResult) addCandidate(pass, item, place);
    return;
  }
  if (result.empty() || result.size() > pass.longest) return;
  HeldPair h{std::string(), place, 0};
  // Read now: the file is closed by the time the pair is settled.
  if (readWhole(item, h.item) != 0) {
    pass.failed = true;
    return;
  }
  auto [at, added] = pass.heldIndex.try_emplace(std::string(result), static_cast<std::uint32_t>(pass.heldResults.size()));
  if (added) pass.heldResults.push_back(at->first);
  h.result = at->second;
  pass.held.push_back(std::move(h));
}

// Seeks every held result inside the words at once, and takes the held
// pairs whose result is there as candidates, in the order met.
void findHeldResults(FirstPass& pass, const std::vector<std::string_view>& words) {
  KeyMatcher matcher;
  buildKeyMatcher(pass.heldResults, matcher);
  std::vector<bool> inside;
  findKeysInside(matcher, words, inside);
  for (HeldPair& h : pass.held) {
    if (!inside[h.result]) continue;
    h.place.result = addResult(pass, pass.heldResults[h.result], std::uint64_t{h.result} + 1);
    addCandidate(pass, WalkedToken{h.item}, h.place);
  }
  pass.held = {};
}

// Walks the dictionary once, filling pass; returns what walkTokensOf returned.
int walkFirstPass(const char* path, std::size_t limit, const std::vector<std::string_view>& words, FirstPass& pass) {
  ReadingPlace place = atIterationStart;
  bool headerSeen = false;     // a header came before the current token
  bool placing = true;         // the section in force is neither "#end" nor the hints': a lookup stopping there gives a unit
  std::uint32_t category = 0;  // its index among the categories
  bool afterItem = false;      // the token before the current one was a compared item
  KeptToken item;              // that item
  CandidatePlace itemPlace{};  // where it stands, and its category; the result is the token after it
  bool itemPlacing = false;    // it stands where a lookup gives a unit
  std::string left;            // the token the reads leave past the end, when it may be a result
  auto onToken = [&](const WalkedToken& tok) {
    // The result of a lookup that stops at an item is the token after it,
    // whatever that token is to the scan.
    if (afterItem && itemPlacing && tok.whole) offerPair(pass, item.view(), itemPlace, tok.bytes);
    afterItem = false;
    switch (stepReadingPlace(place, tok.bytes)) {
      case headerMarkerRole:
        if (!headerSeen) pass.markerAt = offsetOfToken(tok);
        headerSeen = true;
        break;
      case categoryRole: {
        std::string name;
        if (readWhole(tok, name) != 0) {
          pass.failed = true;
          return true;
        }
        placing = name != notFoundCategory && name != hintCategory;
        auto [known, added] = pass.categoryIndex.try_emplace(name, static_cast<std::uint32_t>(pass.categories.size()));
        if (added) {
          pass.categories.push_back(std::move(name));
          pass.categoryAt.push_back(offsetOfToken(tok));
        }
        category = known->second;
        break;
      }
      case itemRole:
        afterItem = true;
        item.keep(tok);
        itemPlace = CandidatePlace{offsetOfToken(tok), noResult, category};
        itemPlacing = placing;
        break;
    }
    return pass.failed;
  };
  // Past the end of a file that does not end in "#end" or the hints, a
  // lookup that finds nothing stops in the last category with the token
  // the reads leave; one longer than every word is no result.
  auto atEnd = [&](const RegionScan& scan) {
    if (!headerSeen || !placing || (place != atFirstItem && scan.last.length > pass.longest)) return true;
    return readTokenLeftAtEnd(lookupReader, scan, place, left) >= 0;
  };
  int rc = walkTokensOf(path, limit, onToken, atEnd);
  if (rc < 0) return rc;
  if (pass.failed) {
    errno = errno ? errno : EIO;
    return -1;
  }
  // The last token, an item with nothing after it, is its own result.
  if (afterItem && itemPlacing && item.whole) offerPair(pass, item.view(), itemPlace, item.bytes);
  // Then the tokens never compared (the header markers and the category
  // names) yield that token as well.
  if (!left.empty()) {
    const CandidatePlace never{batchNeverMet, noResult, category};
    offerPair(pass, WalkedToken{headerMarker}, never, left);
    for (std::size_t c = 1; c < pass.categories.size(); ++c) offerPair(pass, WalkedToken{pass.categories[c]}, never, left);
  }
  if (!pass.subs) findHeldResults(pass, words);
  settlePending(pass);
  return rc;
}

}  // namespace

void buildTextSubstrings(const std::vector<std::string_view>& words, TextSubstrings& subs) {
  subs = TextSubstrings{};
  // A suffix automaton of n bytes has at most 2n states and 3n edges:
  // room for them all at once, rather than copies as the arrays grow.
  std::size_t bytes = 1;
  for (std::string_view word : words) bytes += word.size();
  subs.states.reserve(2 * bytes);
  subs.buildEdges.reserve(3 * bytes);
  addState(subs, 0, 0);
  for (std::string_view word : words) {
    std::uint32_t last = 0;
    for (unsigned char c : word) last = extendSubstrings(subs, last, c);
    subs.longest = std::max(subs.longest, word.size());
  }
  layOutEdges(subs);
}

std::uint64_t findTextSubstring(const TextSubstrings& subs, std::string_view token) {
  if (token.empty() || token.size() > subs.longest) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  if (token.size() == 1) return subs.rootEdge[p[0]] == 0 ? 0 : std::uint64_t{subs.rootEdge[p[0]]} << 32 | 1;
  std::uint32_t state = subs.rootPair[std::size_t{p[0]} << 8 | p[1]];
  for (std::size_t i = 2; i < token.size() && state != 0; ++i) {
    std::uint32_t next = 0;
    for (std::uint32_t e = subs.edgesFrom[state], end = subs.edgesFrom[state + 1]; e < end; ++e) {
      if ((subs.edges[e] & 0xff) == p[i]) {
        next = static_cast<std::uint32_t>(subs.edges[e] >> 8);
        break;
      }
    }
    state = next;
  }
  return state == 0 ? 0 : std::uint64_t{state} << 32 | token.size();
}

int collectUnits(const char* path, const std::vector<std::string_view>& words, UnitSet& set) {
  FirstPass pass;
  for (std::string_view word : words) pass.longest = std::max(pass.longest, word.size());
  // A small dictionary's pairs are few enough to hold, and then seeking
  // their results inside the words costs far less than building the
  // automaton of a long text; a larger one's would be held at a cost that
  // grows with it.
  TextSubstrings subs;
  struct stat about;
  if (stat(path, &about) != 0 || static_cast<std::uint64_t>(about.st_size) > heldDictionaryBytes) {
    buildTextSubstrings(words, subs);
    pass.subs = &subs;
  }
  errno = 0;
  if (walkFirstPass(path, findPrefixLimit(words), words, pass) < 0) return -1;
  pass.termSlots = {};
  // The second pass finds where a fresh lookup of every candidate stops,
  // and of every result, for the place where it first stands compared.  A
  // candidate's lookup gives its unit exactly when it stops at the
  // candidate's own place (or, for a token never compared, nowhere).
  const std::size_t candidates = pass.candidates.size();
  std::vector<std::string>& terms = pass.candidates;
  terms.reserve(candidates + pass.results.size());
  for (const std::string& r : pass.results) terms.push_back(r);
  std::vector<std::uint64_t> stops;
  if (candidates != 0 && findBatchStops(path, terms, stops) != 0) return -1;
  // The glosses view the candidates where they are, and the categories in
  // the set's own copies.
  set.units.clear();
  set.terms = std::move(pass.candidates);
  set.terms.resize(candidates);
  set.categories.assign(pass.categories.begin(), pass.categories.end());
  std::vector<std::size_t> unitOf(pass.results.size(), noValue);
  std::vector<Unit> units;
  for (std::size_t i = 0; i < candidates; ++i) {
    const CandidatePlace& place = pass.places[i];
    if (stops[i] != place.at) continue;
    const std::uint32_t r = place.result;
    const std::string& result = pass.results[r];
    if (unitOf[r] == noValue) {
      // A unit first stands where it is first compared, or earlier as the
      // header marker or a category name, which are never compared.
      std::uint64_t at = stops[candidates + r];
      if (result == headerMarker) at = std::min(at, pass.markerAt);
      if (auto name = pass.categoryIndex.find(result); name != pass.categoryIndex.end())
        at = std::min(at, pass.categoryAt[name->second]);
      unitOf[r] = units.size();
      units.push_back(Unit{result, at, {}, false});
    }
    const std::string_view category = set.categories[place.category];
    Unit& unit = units[unitOf[r]];
    unit.glosses.push_back({set.terms[i], category});
    unit.inner = unit.inner || category != prefixCategory;
  }
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.firstAt < b.firstAt; });
  set.units = std::move(units);
  return 0;
}
