#include "lookup/batch_lookup.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "lookup/token_walk.h"
#include "lookup/word_table.h"
#include "scan/dictionary_format.h"
#include "scan/entry_scan.h"
#include "scan/head_filter.h"
#include "scan/region_walk.h"
#include "scan/scan_kernel.h"
#include "scan/token_reader.h"

// Why one pass gives every word the outcome of its own scan
// ---------------------------------------------------------
// Every lookup opens the file afresh and reads it from its first token, so
// the tokens each scan reads, and which of them it compares, do not depend on
// the entry: iteration k compares the same token v(k) in every scan (past the
// end of the file the reads fail and v(k) stays the value last read).  A scan
// for e stops at the first k with v(k) == e, or at k = bound - 1, whichever
// comes first; call that its stop s(e).  The bound is never reached before
// the end of the file (see reference_scan.h), and past the end every
// iteration compares the same value, so where the remaining iterations stop
// changes nothing: the outcome does not depend on the bound at all.  What it leaves behind is decided by
// s(e) alone:
//   - the result is the token after v(s(e)) in the file, or v(s(e)) itself
//     when the file has no token after it;
//   - the category is the one of the last header read up to s(e), or, when
//     no header comes before s(e), whatever the previous lookup left (the
//     empty string at the start);
//   - the result depends on the previous lookup only when no read succeeds
//     at all (an empty file), and is then the token it left.
// So one pass that walks the iterations once, noting for each distinct word
// the first iteration comparing it and the token after it, and for all
// others the outcome at the end of the file, gives s(e) for
// every word.  The carried category is then resolved word by word in batch
// order.  Past the end of the file nothing new is compared: the last
// iteration in the file already compared the value that the failing reads
// keep (the file's last item, or "#" when the file ends in a header), so a
// word first met there was already met in the file.
//
// The pass stops as soon as every distinct word has its stop and its result:
// later tokens cannot change them.

namespace {

// Where one distinct word's scan stopped, as far as the file decides it
// (its first match was met once the table has forgotten it).
struct WordStop {
  std::shared_ptr<const std::string> result;     // the token after it (null: not yet read)
  std::shared_ptr<const std::string> category;   // the category there; null: the previous lookup's
  std::uint64_t at = batchNeverMet;              // file offset of the token it matched
};

// Builds the answers of a batch from the stops of its distinct words,
// carrying the category from word to word.
void resolveAnswers(const WordTable& table, const std::vector<WordStop>& stops, std::string& token,
                    std::string& category, std::vector<BatchAnswer>& answers) {
  std::vector<BatchAnswer> resolved;
  resolved.reserve(table.wordOf.size());
  auto carried = std::make_shared<const std::string>(category);
  for (std::uint32_t i : table.wordOf) {
    const WordStop& stop = stops[i];
    if (stop.category) carried = stop.category;
    resolved.push_back({stop.result, carried, stop.at});
  }
  if (!resolved.empty()) {
    token = *resolved.back().result;
    category = *resolved.back().category;
  }
  answers.swap(resolved);
}


// The walk of one batch's pass through the scan's iterations.
struct BatchPass {
  WordTable& table;
  std::vector<WordStop>& stops;
  std::uint64_t* stopOffsets = nullptr;        // when not null, only each distinct word's stop is kept, here
  std::size_t unstopped = 0;                   // distinct words not met yet
  ReadingPlace place = atIterationStart;       // what the next token is to the scan
  bool readCategory = false;                   // a category name has been read
  std::string current{};                       // the category read last
  std::shared_ptr<const std::string> shared = nullptr;  // current as a word's stop holds it; null: not made yet
  std::int32_t waiting = -1;                   // the word whose result is the next token
  // A category name too long for the reader's buffer is not kept but
  // placed, and read whole only when a word's stop needs it.
  bool categoryInFile = false;                 // categoryPlace, not current, holds the category read last
  TokenPlace categoryPlace{};                  // where that category name stands
  std::size_t prefixLimit = 16;                // bytes kept of a long item (findPrefixLimit)
  std::string longBytes{};                     // what is kept of the long token being walked
  bool failed = false;                         // a category name could not be read again

  // Takes the tokens of a buffer region; returns true when nothing later
  // can change an outcome.  Most tokens are an ordinary item that no word
  // still looked for can be: the scan only passes them.  So the region
  // goes a group of chunks at a time: the scanner's kernel gives their
  // whitespace masks, and for each chunk the filter is asked about every
  // token start at once, without a branch, from the token's length and
  // first bytes.  A chunk where no token passes is passed over whole;
  // elsewhere the plain tokens before each one that passes are skipped,
  // and that one gets the closer look.  The header marker stays
  // in the filter for good, so a marker always gets it.
  bool region(const unsigned char* b, std::size_t from, std::size_t to) {
    ChunkGroup g;
    g.previousSpace = 1;  // the byte before the region ends a token or is none
    const HeadFilter filter{table.filter.data(), table.filterShift};
    for (std::size_t group = from; group < to; group += 64 * chunkGroup) {
      g.chunks = std::min<std::size_t>(chunkGroup, (to - group + 63) / 64);
      maskSpaceChunks(b + group, g.chunks + 1, g.space);
      // The bytes from to on count as whitespace: the token they may begin
      // is not whole yet.
      const std::size_t within = to - group;
      for (std::size_t j = within / 64; j <= g.chunks; ++j)
        g.space[j] |= j * 64 < within ? ~maskBytesBefore(within - j * 64) : ~std::uint64_t{0};
      g.passing = 0;
      passTokenHeads(filter, b + group, g, within >= 64 * (g.chunks + 1));
      for (std::size_t j = 0; j < g.chunks; ++j) {
        // Where the scan only passes plain items, on to the next chunk
        // where a token passed the filter.
        if (place == atIterationStart && waiting < 0) {
          const std::uint64_t ahead = g.passing >> j;
          if (!ahead) break;
          j += static_cast<std::size_t>(std::countr_zero(ahead));
        }
        if (g.starts[j] && chunkTokens(b, group + 64 * j, to, g.space[j], g.space[j + 1], g.starts[j], g.passed[j]))
          return true;
      }
    }
    return false;
  }

  // Takes the tokens starting in the chunk at b[c] of a region ending at
  // to, given the chunk's whitespace masks, its token starts and those
  // that passed the filter; returns true when nothing later can change an
  // outcome.
  bool chunkTokens(const unsigned char* b, std::size_t c, std::size_t to, std::uint64_t space,
                   std::uint64_t next, std::uint64_t starts, std::uint64_t passed) {
    while (starts) {
      if (place == atIterationStart && waiting < 0) {
        // The plain tokens before the next one that passed compare no
        // word still looked for: the scan only passes them.
        const std::uint64_t plain = passed ? starts & ((passed & (0 - passed)) - 1) : starts;
        starts &= ~plain;
        if (!starts) return false;
      }
      const unsigned k = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      passed &= ~(std::uint64_t{1} << k);
      const std::size_t n = findTokenLength(b, c, to, space, next, k);
      if (token(std::string_view(reinterpret_cast<const char*>(b) + c + k, n), lookupReader.offsetOf(c + k))) return true;
    }
    return false;
  }

  // Tells the category read last as a word's stop holds it; returns it, or
  // null when no category has been read.
  std::shared_ptr<const std::string> shareCategory() {
    if (!readCategory || shared) return shared;
    if (categoryInFile) {
      std::string name;
      failed = failed || lookupReader.readAt(categoryPlace.offset, categoryPlace.length, name) != 0;
      shared = std::make_shared<const std::string>(std::move(name));
    } else {
      shared = std::make_shared<const std::string>(current);
    }
    return shared;
  }

  // Takes the next token of the file, which starts at file offset at;
  // returns true when nothing later can change an outcome.
  bool token(std::string_view tok, std::uint64_t at) {
    if (waiting >= 0) {
      stops[static_cast<std::size_t>(waiting)].result = std::make_shared<const std::string>(tok);
      waiting = -1;
    }
    if (unstopped == 0) return true;
    switch (stepReadingPlace(place, tok)) {
      case headerMarkerRole:
        return false;
      case categoryRole:
        // Many sections have no word of the batch: their name is only
        // copied, and shared with a word's stop when one stops there.
        current.assign(tok);
        categoryInFile = false;
        readCategory = true;
        shared = nullptr;
        return false;
      case itemRole:
        break;
    }
    std::int32_t i = findWord(table, tok);
    if (i >= 0 && !table.forgotten[static_cast<std::size_t>(i)]) {
      const auto* p = reinterpret_cast<const unsigned char*>(tok.data());
      forgetWord(table, static_cast<std::size_t>(i), hashHeadAt(p, tok.size()));
      if (stopOffsets) {
        stopOffsets[i] = at;
        --unstopped;
        return false;
      }
      WordStop& stop = stops[static_cast<std::size_t>(i)];
      stop.category = shareCategory();
      stop.at = at;
      waiting = i;
      --unstopped;
    }
    return false;
  }

  // Takes a region of whole tokens of the reader's buffer; returns true
  // when nothing later can change an outcome.
  bool onRegion(std::size_t from, std::size_t to) { return region(lookupReader.buffer, from, to); }

  // Keeps a piece of a token too long for the reader's buffer: nothing of
  // a category name (which is only placed), and of an item as much as
  // tells it from every word.
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) {
    keepLongPiece(longBytes, place == atCategory ? 2 : prefixLimit, p, n, at);
  }

  // Takes a token too long for the reader's buffer, of which longBytes
  // holds what onLongPiece kept (two bytes or more: never the header
  // marker); returns true when nothing later can change an outcome.
  bool onLongToken(const TokenPlace& where) {
    if (waiting >= 0) {
      // A word's result, which is shown: read again at its own size, rather
      // than gathered in a string that grows to twice that.
      std::string result;
      failed = failed || lookupReader.readAt(where.offset, where.length, result) != 0;
      stops[static_cast<std::size_t>(waiting)].result = std::make_shared<const std::string>(std::move(result));
      waiting = -1;
    }
    const bool isCategory = place == atCategory;
    if (token(longBytes, where.offset)) return true;
    if (isCategory) {
      categoryInFile = true;
      categoryPlace = where;
    }
    return false;
  }
};

// Finds where the scan of a batch's one distinct word stops with the
// translator's own entry scan, which passes the tokens that cannot be the
// word in wide chunks, where the batch pass asks its table about each
// token: a single word takes one lookup's time.  token is what the session
// read before.  Fills in stop; returns 0, or -1 when the file cannot be
// opened or read (errno tells why).
int findOneStop(const char* path, std::string_view word, const std::string& token, WordStop& stop) {
  Lookup look;
  look.reader = &lookupReader;
  look.entry = word;
  prepareNeedles(look);
  if (openLookupFile(path) != 0) return -1;
  RegionScan scan;
  EntryScanVisitor visitor{look};
  int rc = walkRegions(lookupReader, scan, visitor);
  bool failed = false;
  if (rc == walkStopped) {
    // The reader stands just after the match.
    const std::uint64_t matchAt = lookupReader.offsetOf(lookupReader.pos) - word.size();
    // The token after the match, or the match itself when the file ends there.
    std::string result(word);
    const int got = readTokenAfterMatch(lookupReader, result);
    failed = got == readFailed || got == readInterrupted;
    stop.result = std::make_shared<const std::string>(std::move(result));
    stop.at = matchAt;
  } else if (rc == walkAtEnd) {
    // Never met: the reads after the last token leave it in place.
    std::string left = token;
    failed = readTokenLeftAtEnd(lookupReader, scan, look.place, left) < 0;
    stop.result = std::make_shared<const std::string>(std::move(left));
  }
  if (rc >= 0 && look.categoryInFile)
    failed = failed ||
             lookupReader.readAt(look.categoryPlace.offset, look.categoryPlace.length, look.category) != 0;
  if (look.categoryRead) stop.category = std::make_shared<const std::string>(std::move(look.category));
  return closeLookupFile(failed ? walkFailed : rc) < 0 ? -1 : 0;
}

}  // namespace

bool isFoundAnswer(const BatchAnswer& answer) { return *answer.category != notFoundCategory; }

int lookUpBatch(const char* path, const std::vector<std::string>& words, std::string& token,
                std::string& category, std::vector<BatchAnswer>& answers) {
  WordTable table;
  buildWordTable(table, words, true);
  std::vector<WordStop> stops(table.words.size());
  if (stops.empty()) {
    answers.clear();
    return 0;
  }

  if (stops.size() == 1) {
    if (findOneStop(path, table.words[0], token, stops[0]) != 0) return -1;
    resolveAnswers(table, stops, token, category, answers);
    return 0;
  }
  // The scan's bound is never reached in the file (see above): the pass
  // needs none.
  BatchPass pass{table, stops};
  pass.unstopped = stops.size();
  pass.prefixLimit = findPrefixLimit(table.words);
  if (openLookupFile(path) != 0) return -1;
  RegionScan scan;
  int rc = walkRegions(lookupReader, scan, pass);
  if (rc == walkAtEnd) {
    // The reads after the last token fail and leave it in token (what the
    // previous lookup left, in an empty file): a word met on the file's
    // last token keeps that token as its result, and the words never met
    // compare to the end of their scans the token the reads leave in place.
    // Each is read again only when it is needed.
    std::shared_ptr<const std::string> last, marker;
    auto tokenLeftAtEnd = [&](ReadingPlace place) {
      std::shared_ptr<const std::string>& left = place == atFirstItem ? marker : last;
      if (!left) {
        std::string bytes = token;
        if (readTokenLeftAtEnd(lookupReader, scan, place, bytes) < 0) pass.failed = true;
        left = std::make_shared<const std::string>(std::move(bytes));
      }
      return left;
    };
    if (pass.waiting >= 0) stops[static_cast<std::size_t>(pass.waiting)].result = tokenLeftAtEnd(atIterationStart);
    for (std::size_t i = 0; i < stops.size(); ++i) {
      if (table.forgotten[i]) continue;
      stops[i].result = tokenLeftAtEnd(pass.place);
      stops[i].category = pass.shareCategory();
    }
  }
  if (closeLookupFile(pass.failed ? walkFailed : rc) < 0) return -1;
  releaseWordSearch(table);
  resolveAnswers(table, stops, token, category, answers);
  return 0;
}
int findBatchStops(const char* path, const std::vector<std::string>& words, std::vector<std::uint64_t>& stops) {
  WordTable table;
  buildWordTable(table, words, true);
  std::vector<std::uint64_t> distinct(table.words.size(), batchNeverMet);
  if (distinct.size() == 1) {
    WordStop stop;
    if (findOneStop(path, table.words[0], std::string(), stop) != 0) return -1;
    distinct[0] = stop.at;
  } else if (distinct.size() > 1) {
    std::vector<WordStop> none;
    BatchPass pass{table, none};
    pass.stopOffsets = distinct.data();
    pass.unstopped = distinct.size();
    pass.prefixLimit = findPrefixLimit(table.words);
    if (openLookupFile(path) != 0) return -1;
    RegionScan scan;
    if (closeLookupFile(walkRegions(lookupReader, scan, pass)) < 0) return -1;
  }
  stops.resize(table.wordOf.size());
  for (std::size_t i = 0; i < stops.size(); ++i) stops[i] = distinct[table.wordOf[i]];
  return 0;
}
