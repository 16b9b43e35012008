#include "reader/unit_set.h"

#include <algorithm>
#include <bit>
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
#include "scan/byte_words.h"
#include "scan/dictionary_format.h"
#include "store/open_table.h"

std::uint64_t heldDictionaryBytes = std::uint64_t{256} << 10;
std::uint64_t comparedFilterBits = std::uint64_t{1} << 20;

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
  std::vector<unsigned char> bytes;
  std::vector<std::uint32_t> targets;
  bytes.reserve(edges + 8);
  targets.reserve(edges);
  // Every state is reached from the root, so order ends with all of them.
  subs.edgesFrom.assign(states + 1, 0);
  for (std::size_t i = 1; i < order.size(); ++i) {
    subs.edgesFrom[i] = static_cast<std::uint32_t>(targets.size());
    forEachEdge(subs, order[i], [&](std::uint32_t to, unsigned char byte) {
      bytes.push_back(byte);
      targets.push_back(visit(to));
    });
  }
  subs.edgesFrom[order.size()] = static_cast<std::uint32_t>(targets.size());
  // A step reads the bytes eight at a time.
  bytes.resize(bytes.size() + 8, 0);
  subs.edgeBytes.swap(bytes);
  subs.edgeTargets.swap(targets);
  for (std::uint32_t& to : subs.rootEdge) to = to ? number[to] : 0;
  subs.rootPair.assign(std::size_t{1} << 16, 0);
  for (unsigned first = 0; first < 256; ++first) {
    const std::uint32_t state = subs.rootEdge[first];
    if (state == 0) continue;
    for (std::uint32_t e = subs.edgesFrom[state]; e < subs.edgesFrom[state + 1]; ++e)
      subs.rootPair[first << 8 | subs.edgeBytes[e]] = subs.edgeTargets[e];
  }
  // Only the walks are left to do.
  subs.states = {};
  subs.buildEdges = {};
}

// Returns the place of the first zero byte among the eight of word, in
// memory order, or 8 when none is.
unsigned findZeroByte(std::uint64_t word) {
  const std::uint64_t zero = markZeroBytes(word);
  if (zero == 0) return 8;
  return static_cast<unsigned>(std::endian::native == std::endian::little ? std::countr_zero(zero) : std::countl_zero(zero)) / 8;
}

// The value that stands for none.
constexpr std::uint64_t noValue = ~std::uint64_t{0};
// The index that stands for none.
constexpr std::uint32_t noIndex = ~std::uint32_t{0};

// Where a candidate's lookup would stop if nothing compared before it were
// equal to it, and what it would give there.
struct CandidatePlace {
  std::uint64_t at;        // file offset of the term's token, or batchNeverMet for one never compared
  std::uint32_t result;    // the result's index among the results
  std::uint32_t category;  // the category's index among the categories
  bool first;              // nothing compared before is equal to the term: its lookup stops here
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
  std::uint64_t resultAt; // the result's offset when it is compared there for the first time, or noValue
};

// What is sure of a result's glosses while only those shown are kept.
constexpr std::uint8_t sureFirst = 1;  // some term before the one at hand gives it: that one cannot be its first gloss
constexpr std::uint8_t sureInner = 2;  // and some term that is not a prefix

// What the first pass leaves for the second.
struct FirstPass {
  const TextSubstrings* subs = nullptr;  // the automaton of the words, unless the pairs are held
  std::size_t longest = 0;               // the longest word's length
  std::vector<std::string> candidates;  // the terms whose lookup may yield a unit, in the order met
  std::vector<CandidatePlace> places;   // where each stops, unless something before it is equal
  std::vector<StringSlot> termSlots;    // the candidates by open addressing, a power of two in size
  std::vector<std::string> results;     // the tokens inside some word that a lookup may yield, once each
  std::vector<std::uint64_t> resultAt;  // each one's offset where it is first compared, or noValue when not known
  std::vector<std::uint8_t> sure;       // with only the shown glosses kept: what is sure of each one's (sureFirst, sureInner)
  std::vector<StringSlot> resultSlots;  // the results by open addressing, a power of two in size
  std::size_t resultMask = 0;           // its size less one
  bool shownOnly = false;               // keep only the glosses a unit shows: its first, and its first that is no prefix
  std::size_t limit = 0;                // the bytes a long token is cut to
  std::vector<std::uint64_t> compared;  // a filter of the items compared so far, two bits of one word each
  std::uint64_t comparedMask = 0;       // its number of words less one
  std::uint32_t prefixIndex = noIndex;  // the index of the prefixes' category, once met
  std::vector<std::string> categories{std::string()};  // the empty one before any header, then the names in file order
  std::unordered_map<std::string, std::uint32_t> categoryIndex;  // the index of each name in categories
  std::vector<std::uint64_t> categoryAt{batchNeverMet};  // the offset of each one's first place
  std::uint64_t markerAt = batchNeverMet;  // the offset of the first header marker
  PendingTerm pending[pendingTerms];    // the terms met last, not yet settled, a ring
  std::size_t next = 0;                 // where in it the next term goes
  std::size_t waiting = 0;              // how many wait there
  bool failed = false;                  // a long token could not be read whole
  std::vector<HeldPair> held;           // without the automaton: the pairs whose result may be inside a word, in the order met
  PackedStrings heldResults;            // the held results, once each, in the order first met
};

// The two bits of the filter of compared items that stand for a token,
// and the word that holds them.
struct ComparedBits {
  std::uint64_t* word;
  std::uint64_t bits;
};
// Returns the bits of a token whose string hash is given: its top bits
// choose the word, the next two groups of six the bits.  The hash is of
// the token's first bytes, up to the bytes a long one is cut to, so that a
// token has the same bits whether it is walked whole or cut.
ComparedBits findComparedBits(FirstPass& pass, std::uint64_t hash) {
  return {&pass.compared[hash >> 40 & pass.comparedMask],
          std::uint64_t{1} << (hash >> 28 & 63) | std::uint64_t{1} << (hash >> 34 & 63)};
}

// Notes an item whose hash is given as compared; returns true when the
// filter tells that no item before it was equal to it, so that a fresh
// lookup of it stops here (a filter has false alarms, never misses: a
// false answer leaves the question to the second pass).
bool noteCompared(FirstPass& pass, std::uint64_t hash) {
  const ComparedBits at = findComparedBits(pass, hash);
  const bool met = (*at.word & at.bits) == at.bits;
  *at.word |= at.bits;
  return !met;
}

// Tells whether the filter tells that no item of the file is equal to
// token, at the end of the first pass; returns that.
bool neverCompared(FirstPass& pass, std::string_view token) {
  StringSlot want;
  describeString(token.substr(0, pass.limit), want);
  const ComparedBits at = findComparedBits(pass, hashStringSlot(want));
  return (*at.word & at.bits) != at.bits;
}

// Adds the term that pending holds as a candidate.  A term that may have
// been compared before is added unless it is one: only its first place as
// a candidate can be where its lookup stops.
void settleCandidate(FirstPass& pass, const PendingTerm& pending) {
  const std::string_view bytes = pending.bytes;
  if (pending.place.first) {
    pass.candidates.emplace_back(bytes);
    pass.places.push_back(pending.place);
    return;
  }
  StringSlot want = pending.want;
  StringSlot& slot = pass.termSlots[findStringSlotToAdd(pass.termSlots, pass.candidates, bytes, want)];
  if (slot.index != noIndex) return;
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
[[gnu::noinline]] void addCandidate(FirstPass& pass, const WalkedToken& term, const CandidatePlace& place) {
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
  pending.place = place;
  if (!place.first) {
    describeString(pending.bytes, pending.want);
    prefetchOpenSlot(pass.termSlots, hashStringSlot(pending.want));
  }
  pass.next = (pass.next + 1) % pendingTerms;
  ++pass.waiting;
}

// Takes term, standing at place, as a candidate whose lookup yields the
// result of the given index, unless the glosses kept of that result are
// settled without it: when only the shown ones are kept, a term after one
// sure to give the result cannot give its first gloss, nor its first that
// is no prefix after one such.
[[gnu::always_inline]] inline void takeCandidate(FirstPass& pass, const WalkedToken& term,
                                                const CandidatePlace& place, std::uint32_t result) {
  if (pass.shownOnly) {
    std::uint8_t& sure = pass.sure[result];
    const bool inner = place.category != pass.prefixIndex;
    if ((sure & sureFirst) && (!inner || (sure & sureInner))) return;
    if (place.first) sure |= inner ? sureFirst | sureInner : sureFirst;
  }
  addCandidate(pass, term, CandidatePlace{place.at, result, place.category, place.first});
}

// Notes at, when it is known (not noValue), as where the result of the
// given index is first compared; returns the index.
std::uint32_t noteResultAt(FirstPass& pass, std::uint32_t index, std::uint64_t at) {
  if (at != noValue) pass.resultAt[index] = at;
  return index;
}

// Finds a token, which want describes, among the results, adding it with
// at, its offset when it is compared there for the first time (or
// noValue), when it is not there; returns its index among them.
std::uint32_t findOrAddResult(FirstPass& pass, std::string_view token, StringSlot want, std::uint64_t at) {
  StringSlot& slot = pass.resultSlots[findStringSlotToAdd(pass.resultSlots, pass.results, token, want)];
  if (slot.index != noIndex) return noteResultAt(pass, slot.index, at);
  pass.resultMask = pass.resultSlots.size() - 1;
  want.index = static_cast<std::uint32_t>(pass.results.size());
  slot = want;
  pass.results.emplace_back(token);
  pass.resultAt.push_back(at);
  pass.sure.push_back(0);
  return want.index;
}

// Returns the index among the results of a token not among them yet,
// which want describes, when it is inside some word, adding it with at as
// findOrAddResult takes it; returns noIndex when no word holds it.
[[gnu::noinline]] std::uint32_t addResultInside(FirstPass& pass, std::string_view token, const StringSlot& want,
                                                std::uint64_t at) {
  return findTextSubstring(*pass.subs, token) == 0 ? noIndex : findOrAddResult(pass, token, want, at);
}

// Returns the index among the results of a token that a lookup may yield,
// which want describes (with the hash that hashStringSlot gives), when it
// is inside some word, adding it when it is not there; or noIndex.  at is
// its offset when it is compared there for the first time, or noValue: a
// token is met compared before it is met as a result where it comes
// first in a section, or in a section that gives no unit.  Most tokens
// are results met before, or outside every word, which the quick filter
// of the words' short substrings tells of most: that much is worked out
// in the walk's loop, the rest out of it.
[[gnu::always_inline]] inline std::uint32_t findResult(FirstPass& pass, std::string_view token,
                                                       const StringSlot& want, std::uint64_t hash, std::uint64_t at) {
  if (token.size() > pass.longest || !mayBeInsideWords(*pass.subs, token.size(), hash)) return noIndex;
  const StringSlot& slot =
      pass.resultSlots[findStringSlot(pass.resultSlots.data(), pass.resultMask, pass.results, token, want, hash)];
  return slot.index == noIndex ? addResultInside(pass, token, want, at) : noteResultAt(pass, slot.index, at);
}

// Takes item, standing at place, as a candidate whose lookup yields
// result, the token after it, when result is inside some word, which
// want and hash describe as findResult takes them; resultAt as well.
[[gnu::always_inline]] inline void offerPair(FirstPass& pass, const WalkedToken& item, const CandidatePlace& place,
                                            std::string_view result, const StringSlot& want, std::uint64_t hash,
                                            std::uint64_t resultAt) {
  const std::uint32_t index = findResult(pass, result, want, hash, resultAt);
  if (index != noIndex) takeCandidate(pass, item, place, index);
}

// Holds item, standing at place, whose lookup yields result, the token
// after it, until findHeldResults seeks the held results inside the words
// at once; resultAt as offerPair takes it.
void holdPair(FirstPass& pass, const WalkedToken& item, const CandidatePlace& place, std::string_view result,
              std::uint64_t resultAt) {
  if (result.empty() || result.size() > pass.longest) return;
  HeldPair h{std::string(), place, 0, resultAt};
  // Read now: the file is closed by the time the pair is settled.
  if (readWhole(item, h.item) != 0) {
    pass.failed = true;
    return;
  }
  StringSlot want;
  describeString(result, want);
  h.result = findOrAddPackedString(pass.heldResults, result, packedTag(want));
  pass.held.push_back(std::move(h));
}

// Offers or holds a pair met past the walk's tokens as the walk does with
// those it meets: the last item, its own result, or a token never
// compared with the token the reads leave.
void takePair(FirstPass& pass, const WalkedToken& item, const CandidatePlace& place, std::string_view result,
              std::uint64_t resultAt) {
  if (!pass.subs) {
    holdPair(pass, item, place, result, resultAt);
    return;
  }
  if (result.empty()) return;
  StringSlot want;
  describeString(result, want);
  offerPair(pass, item, place, result, want, hashStringSlot(want), resultAt);
}

// Seeks every held result inside the words at once, and takes the held
// pairs whose result is there as candidates, in the order met.
void findHeldResults(FirstPass& pass, const std::vector<std::string_view>& words) {
  const std::vector<std::string_view> results = viewPackedStrings(pass.heldResults);
  KeyMatcher matcher;
  buildKeyMatcher(results, matcher);
  std::vector<bool> inside;
  findKeysInside(matcher, words, inside);
  for (HeldPair& h : pass.held) {
    if (!inside[h.result]) continue;
    const std::string_view result = results[h.result];
    StringSlot want;
    describeString(result, want);
    h.place.result = findOrAddResult(pass, result, want, h.resultAt);
    takeCandidate(pass, WalkedToken{h.item}, h.place, h.place.result);
  }
  pass.held = {};
}

// Where the first pass's walk stands between one token and the next.
struct WalkState {
  ReadingPlace place = atIterationStart;
  bool placing = true;      // the section in force is neither "#end" nor the hints': a lookup stopping gives a unit
  bool offerNext = false;   // the token before is an item where a lookup gives a unit: the next is its result
  bool headerSeen = false;  // a header came before the current token
  WalkedToken item;         // the last item, where it was walked or in kept
  KeptToken kept;           // the item when it cannot stay where it was walked
  CandidatePlace itemPlace{0, noIndex, 0, false};  // where the item stands, and the category in force
};

// Keeps tok, an item, in s.kept; returns it as kept there.
[[gnu::noinline]] WalkedToken keepItem(WalkState& s, WalkedToken tok) {
  s.kept.keep(tok);
  return s.kept.view();
}

// Handles tok, a header's marker or category name (role tells which),
// with the walk at s; returns true to stop (a name that cannot be read).
[[gnu::noinline]] bool takeHeaderToken(FirstPass& pass, WalkState& s, const WalkedToken& tok, TokenRole role) {
  s.offerNext = false;
  if (role == headerMarkerRole) {
    if (!s.headerSeen) pass.markerAt = offsetOfToken(tok);
    s.headerSeen = true;
    return false;
  }
  std::string name;
  if (readWhole(tok, name) != 0) {
    pass.failed = true;
    return true;
  }
  s.placing = name != notFoundCategory && name != hintCategory;
  auto [known, added] = pass.categoryIndex.try_emplace(name, static_cast<std::uint32_t>(pass.categories.size()));
  if (added && name == prefixCategory) pass.prefixIndex = known->second;
  if (added) {
    pass.categories.push_back(std::move(name));
    pass.categoryAt.push_back(offsetOfToken(tok));
  }
  s.itemPlace.category = known->second;
  return false;
}

// Handles tok, the next token of the file, with the walk at s; returns
// true to stop (a token that cannot be read).
[[gnu::always_inline]] inline bool takeToken(FirstPass& pass, WalkState& s, const WalkedToken& tok) {
  // One hash of the token's first bytes for the filter of the items
  // compared and the table of the results: no result is longer than
  // the bytes kept of a long token.
  StringSlot want;
  describeWalkedToken(tok.bytes.data(), std::min(tok.bytes.size(), pass.limit), want);
  const std::uint64_t hash = hashStringSlot(want);
  const TokenRole role = stepReadingPlace(s.place, tok.bytes);
  const bool first = role == itemRole && noteCompared(pass, hash);
  const std::uint64_t at = first ? offsetOfToken(tok) : noValue;
  // The result of a lookup that stops at an item is the token after it,
  // whatever that token is to the scan.
  if (s.offerNext && tok.whole) {
    if (!pass.subs) {
      holdPair(pass, s.item, s.itemPlace, tok.bytes, at);
    } else {
      offerPair(pass, s.item, s.itemPlace, tok.bytes, want, hash, at);
    }
  } else if (first && pass.subs) {
    // Where a result is first compared, when it is not met as one there.
    findResult(pass, tok.bytes, want, hash, at);
  }
  if (role != itemRole) return takeHeaderToken(pass, s, tok, role) || pass.failed;
  // A long token's first bytes are in the walk's string, which the next
  // token may overwrite.
  s.item = tok.whole ? tok : keepItem(s, tok);
  s.itemPlace.at = offsetOfToken(tok);
  s.itemPlace.first = first;
  s.offerNext = s.placing;
  return pass.failed;
}

// Walks the dictionary once, filling pass; returns what walkTokensOf returned.
int walkFirstPass(const char* path, const std::vector<std::string_view>& words, FirstPass& pass) {
  WalkState s;
  std::string left;  // the token the reads leave past the end, when it may be a result
  auto onToken = [&](const WalkedToken& tok) __attribute__((always_inline)) { return takeToken(pass, s, tok); };
  // Past the end of a file that does not end in "#end" or the hints, a
  // lookup that finds nothing stops in the last category with the token
  // the reads leave; one longer than every word is no result.
  auto atEnd = [&](const RegionScan& scan) {
    if (!s.headerSeen || !s.placing || (s.place != atFirstItem && scan.last.length > pass.longest)) return true;
    return readTokenLeftAtEnd(lookupReader, scan, s.place, left) >= 0;
  };
  // An item viewed in the buffer is kept when its region ends before the
  // token after it comes.
  auto onRegionEnd = [&] {
    if (s.offerNext && s.item.bytes.data() != s.kept.bytes.data()) s.item = keepItem(s, s.item);
  };
  int rc = walkTokensOf(path, pass.limit, onToken, atEnd, onRegionEnd);
  if (rc < 0) return rc;
  if (pass.failed) {
    errno = errno ? errno : EIO;
    return -1;
  }
  // The last token, an item with nothing after it, is its own result.
  if (s.offerNext && s.item.whole) {
    takePair(pass, s.item, s.itemPlace, s.item.bytes, s.itemPlace.first ? s.itemPlace.at : noValue);
  }
  // Then the tokens never compared (the header markers and the category
  // names) yield that token as well.
  if (!left.empty()) {
    auto never = [&](std::string_view term) {
      return CandidatePlace{batchNeverMet, noIndex, s.itemPlace.category, neverCompared(pass, term)};
    };
    takePair(pass, WalkedToken{headerMarker}, never(headerMarker), left, noValue);
    // A category named as the marker is the same term, offered once: a
    // term that no item equals is taken without a look at those taken.
    for (std::size_t c = 1; c < pass.categories.size(); ++c)
      if (pass.categories[c] != headerMarker)
        takePair(pass, WalkedToken{pass.categories[c]}, never(pass.categories[c]), left, noValue);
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
  // A state stands for the substrings longer than its link's and as long
  // as its own: the words' distinct short substrings, however often each
  // recurs in them, which is what the filter holds.
  std::size_t distinct = 0;
  for (std::size_t s = 1; s < subs.states.size(); ++s) {
    const std::size_t below = subs.states[subs.states[s].link].length;
    distinct += std::min<std::size_t>(subs.states[s].length, shortSubstringBytes) -
                std::min(below, shortSubstringBytes);
  }
  layOutEdges(subs);
  // The filter of the short substrings, about four bits for each, unless
  // the words are so long that it would hold too many.
  if (distinct > shortFilterSubstrings) return;
  const std::size_t bits = std::bit_ceil(std::clamp<std::size_t>(4 * distinct, 64, std::size_t{1} << 23));
  subs.shortFilter.assign(bits / 64, 0);
  subs.shortMask = bits / 64 - 1;
  for (std::string_view word : words) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      for (std::size_t n = 1; n <= std::min(word.size() - i, shortSubstringBytes); ++n) {
        StringSlot want;
        describeString(word.substr(i, n), want);
        const std::uint64_t hash = hashStringSlot(want);
        subs.shortFilter[hash >> 44 & subs.shortMask] |= shortFilterBits(hash);
      }
    }
  }
}

std::uint64_t findTextSubstring(const TextSubstrings& subs, std::string_view token) {
  if (token.empty() || token.size() > subs.longest) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  if (token.size() == 1) return subs.rootEdge[p[0]] == 0 ? 0 : std::uint64_t{subs.rootEdge[p[0]]} << 32 | 1;
  std::uint32_t state = subs.rootPair[std::size_t{p[0]} << 8 | p[1]];
  for (std::size_t i = 2; i < token.size() && state != 0; ++i) {
    // The state's edge bytes eight at a time: the first equal to the
    // token's byte is found without a branch per edge.
    const std::uint64_t spread = 0x0101010101010101u * p[i];
    std::uint32_t next = 0;
    for (std::uint32_t e = subs.edgesFrom[state], end = subs.edgesFrom[state + 1]; e < end; e += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, &subs.edgeBytes[e], 8);
      const unsigned k = findZeroByte(eight ^ spread);
      if (k == 8) continue;
      // An equal byte past the state's edges is another state's.
      if (e + k < end) next = subs.edgeTargets[e + k];
      break;
    }
    state = next;
  }
  return state == 0 ? 0 : std::uint64_t{state} << 32 | token.size();
}

int collectUnits(const char* path, const std::vector<std::string_view>& words, UnitSet& set, GlossesKept kept) {
  FirstPass pass;
  for (std::string_view word : words) pass.longest = std::max(pass.longest, word.size());
  pass.limit = findPrefixLimit(words);
  pass.shownOnly = kept == shownGlosses;
  // A small dictionary's pairs are few enough to hold, and then seeking
  // their results inside the words costs far less than building the
  // automaton of a long text; a larger one's would be held at a cost that
  // grows with it.
  TextSubstrings subs;
  struct stat about;
  const bool sized = stat(path, &about) == 0;
  if (!sized || static_cast<std::uint64_t>(about.st_size) > heldDictionaryBytes) {
    buildTextSubstrings(words, subs);
    pass.subs = &subs;
  } else {
    // A pair is two tokens and two blanks at least: room for all a file of
    // this size can hold, of which only what is filled is touched.
    pass.held.reserve(static_cast<std::size_t>(about.st_size) / 4 + 1);
  }
  // About one bit of the filter for four bytes of the file, which holds
  // far fewer distinct items than that, up to a size that stays in the
  // processor's nearer caches: every item tests and sets its bits, and a
  // filter that misses them costs far more than the false alarms of a
  // full one, which the second pass settles.  A small file's filter takes
  // a page all the same: at a bit for four bytes, the filter of the
  // shipped dictionary left half of its terms in doubt, and a second pass
  // to settle them.
  const std::uint64_t bits = std::bit_ceil(std::clamp<std::uint64_t>(
      sized ? static_cast<std::uint64_t>(about.st_size) / 4 : comparedFilterBits,
      std::min(comparedFilterLeast, comparedFilterBits), comparedFilterBits));
  pass.compared.assign(bits / 64, 0);
  growStringSlots(pass.resultSlots, pass.results);
  pass.resultMask = pass.resultSlots.size() - 1;
  pass.comparedMask = bits / 64 - 1;
  errno = 0;
  if (walkFirstPass(path, words, pass) < 0) return -1;
  pass.termSlots = {};
  pass.compared = {};
  // The second pass finds where a fresh lookup stops of every candidate
  // whose term the first may have met compared before, and of every
  // result not known to be compared first where it was first met.  A
  // candidate's lookup gives its unit exactly when it stops at the
  // candidate's own place (or, for a token never compared, nowhere).
  const std::size_t candidates = pass.candidates.size();
  std::vector<std::string> asked;
  std::vector<std::uint32_t> askedAs(candidates + pass.results.size(), noIndex);
  for (std::size_t i = 0; i < candidates; ++i) {
    if (pass.places[i].first) continue;
    askedAs[i] = static_cast<std::uint32_t>(asked.size());
    asked.push_back(pass.candidates[i]);
  }
  for (std::size_t r = 0; r < pass.results.size(); ++r) {
    if (pass.resultAt[r] != noValue) continue;
    askedAs[candidates + r] = static_cast<std::uint32_t>(asked.size());
    asked.push_back(pass.results[r]);
  }
  std::vector<std::uint64_t> stops;
  if (!asked.empty() && findBatchStops(path, asked, stops) != 0) return -1;
  asked = {};
  // Returns where the lookup of the candidate or result at i stops, when
  // the first pass saw it stop at known.
  auto stopOf = [&](std::size_t i, std::uint64_t known) { return askedAs[i] == noIndex ? known : stops[askedAs[i]]; };
  // The glosses view the candidates where they are, and the categories in
  // the set's own copies.
  set.units.clear();
  set.terms = std::move(pass.candidates);
  set.categories.assign(pass.categories.begin(), pass.categories.end());
  std::vector<std::size_t> unitOf(pass.results.size(), noValue);
  std::vector<Unit> units;
  for (std::size_t i = 0; i < candidates; ++i) {
    const CandidatePlace& place = pass.places[i];
    if (stopOf(i, place.at) != place.at) continue;
    const std::uint32_t r = place.result;
    const std::string& result = pass.results[r];
    if (unitOf[r] == noValue) {
      // A unit first stands where it is first compared, or earlier as the
      // header marker or a category name, which are never compared.
      std::uint64_t at = stopOf(candidates + r, pass.resultAt[r]);
      if (result == headerMarker) at = std::min(at, pass.markerAt);
      if (auto name = pass.categoryIndex.find(result); name != pass.categoryIndex.end())
        at = std::min(at, pass.categoryAt[name->second]);
      unitOf[r] = units.size();
      units.push_back(Unit{result, at, {}, false});
    }
    const std::string_view category = set.categories[place.category];
    const bool inner = category != prefixCategory;
    Unit& unit = units[unitOf[r]];
    if (pass.shownOnly && !unit.glosses.empty() && (!inner || unit.inner)) continue;
    unit.glosses.push_back({set.terms[i], category});
    unit.inner = unit.inner || inner;
  }
  std::sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.firstAt < b.firstAt; });
  set.units = std::move(units);
  return 0;
}
