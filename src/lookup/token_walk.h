// How the lookup tool's engines walk a dictionary: every token in file
// order, each handed on as a WalkedToken, or the pairs of the sections the
// way the translator's scan reads headers.  A token too long for the
// reader's buffer is cut to the bytes that tell it from every word of the
// batch, and read whole again from its place only when it is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/dictionary_format.h"
#include "scan/region_walk.h"
#include "scan/token_reader.h"

// The reader of the engines' passes over a dictionary: one buffer for all.
extern TokenReader lookupReader;

// A token of the file as a walk of its tokens hands it on: the token, or
// for a token too long for the reader's buffer its first bytes (as
// findPrefixLimit counts them) and its place, from which it is read whole
// when it is to be shown.
struct WalkedToken {
  std::string_view bytes;  // the token, or its first bytes
  bool whole = true;       // bytes is the whole token
  TokenPlace place{};      // where it stands, when it is not whole
};

// A walked token kept beyond the walk's next step, in a string of its own.
struct KeptToken {
  std::string bytes;  // the token, or its first bytes
  bool whole = true;  // bytes is the whole token
  TokenPlace place{}; // where it stands, when it is not whole

  void keep(const WalkedToken& tok) {
    bytes.assign(tok.bytes);
    whole = tok.whole;
    place = tok.place;
  }
  // Returns the kept token as a walk hands it on.
  WalkedToken view() const { return WalkedToken{bytes, whole, place}; }
};

// Returns the file offset of the first byte of a token that a walk of
// lookupReader hands on.
inline std::uint64_t offsetOfToken(const WalkedToken& tok) {
  if (tok.place.length != 0) return tok.place.offset;
  return lookupReader.offsetOf(static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(tok.bytes.data()) -
                                                        lookupReader.buffer));
}

// Tells how many bytes of a token too long for the reader's buffer are
// kept to stand for it when it is only compared with words: more than the
// longest of them and the suggestion distance together, so that those
// first bytes equal no word and are farther from each than the distance,
// as the whole token is; at least sixteen, which keeps eight bytes readable
// for the hashes.  Returns the number.
std::size_t findPrefixLimit(const std::vector<std::string_view>& words);
// Keeps in kept the first bytes, up to limit, of a token that walkRegions
// streams, given its piece of n bytes at p, at offset at within the token.
void keepLongPiece(std::string& kept, std::size_t limit, const unsigned char* p, std::size_t n, std::uint64_t at);
// Reads a walked token whole into out, from the file when only its first
// bytes were kept; returns 0, or -1 when it cannot be read.
int readWhole(const WalkedToken& tok, std::string& out);
// Opens the file at path in lookupReader and reads its first block, so that
// a file that cannot be read is known before any input is taken; the next
// pass over path then goes on from there, so that the file is opened and
// read once (a pipe could not be read again).  Returns 0, or -1 (errno
// tells why).
int primeLookupFile(const char* path);
// Opens the file at path in lookupReader, or takes it as primeLookupFile
// left it, and starts the pass's progress line; returns 0, or -1 (errno
// tells why).
int openLookupFile(const char* path);
// Closes lookupReader after a pass that came to rc, keeping the errno of a
// failure, and erases the pass's progress line; returns rc, or -1 for any
// failure of the pass.
int closeLookupFile(int rc);

// A visitor of walkRegions that hands every token of the file alike to one
// handler.
template <class Handler, class RegionEnd>
struct TokenWalk {
  Handler onToken;         // takes a WalkedToken, returns true to stop
  std::size_t limit;       // bytes kept of a long token
  RegionEnd onRegionEnd;   // called once a region's tokens are all handed on: the buffer may change after it
  std::string kept{};      // the first bytes of the long token being walked

  bool onRegion(std::size_t from, std::size_t to) {
    if (forEachRegionToken(lookupReader.buffer, from, to, [this](const unsigned char* p, std::size_t n) {
          return onToken(WalkedToken{std::string_view(reinterpret_cast<const char*>(p), n)});
        }))
      return true;
    onRegionEnd();
    return false;
  }
  void onLongPiece(const unsigned char* p, std::size_t n, std::uint64_t at) { keepLongPiece(kept, limit, p, n, at); }
  bool onLongToken(const TokenPlace& place) {
    return onToken(WalkedToken{kept, kept.size() == place.length, place});
  }
};

// Walks the tokens of the file at path, handing each to onToken as a
// WalkedToken (long ones cut to limit bytes), and calling onRegionEnd()
// after each region of whole tokens, before the reader's buffer may
// change (a token handed on is in the buffer until then); when the walk
// comes to the end of the file, calls atEnd(scan) while the file is still
// open, so that it may read the token the reads leave there
// (readTokenLeftAtEnd), and takes its false for a failed read.  Returns
// walkStopped, walkAtEnd, or -1 when the file cannot be opened or read
// (errno tells why).
template <class Handler, class AtEnd, class RegionEnd>
int walkTokensOf(const char* path, std::size_t limit, Handler onToken, AtEnd atEnd, RegionEnd onRegionEnd) {
  if (openLookupFile(path) != 0) return -1;
  TokenWalk<Handler, RegionEnd> walk{onToken, limit, onRegionEnd};
  RegionScan scan;
  int rc = walkRegions(lookupReader, scan, walk);
  if (rc == walkAtEnd && !atEnd(static_cast<const RegionScan&>(scan))) rc = walkFailed;
  return closeLookupFile(rc);
}
// Walks as above, with nothing to do after a region.
template <class Handler, class AtEnd>
int walkTokensOf(const char* path, std::size_t limit, Handler onToken, AtEnd atEnd) {
  return walkTokensOf(path, limit, onToken, atEnd, [] {});
}
// Walks as above, with nothing to do after a region or at the end.
template <class Handler>
int walkTokensOf(const char* path, std::size_t limit, Handler onToken) {
  return walkTokensOf(path, limit, onToken, [](const RegionScan&) { return true; });
}

// Walks the items of every section except "#end" two by two, as the scan
// reads headers, calling onPair(term, result, category) with the term and
// the category as WalkedTokens (long ones cut to limit bytes, to be read
// whole by readWhole when they are shown) and the result's bytes, until it
// returns true; returns what walkTokensOf returned.
template <class PairHandler>
int readPairs(const char* path, std::size_t limit, PairHandler onPair) {
  ReadingPlace place = atIterationStart;
  bool inPairs = false;      // in a section whose pairs count
  std::uint64_t items = 0;   // items of the current section so far
  WalkedToken term;          // the current pair's term: in the buffer, in kept, or a long one's first bytes
  KeptToken kept;            // the term when it cannot stay where it was walked
  KeptToken category;        // the current section's category
  // A whole term is viewed where it was walked, and kept only when its
  // region ends before its result comes; a long one's first bytes are in
  // the walk's string, which its result may overwrite, so it is kept.
  auto keepTerm = [&](const WalkedToken& tok) {
    kept.keep(tok);
    term = kept.view();
  };
  auto onRegionEnd = [&] {
    if (items % 2 == 1 && term.bytes.data() != kept.bytes.data()) keepTerm(term);
  };
  return walkTokensOf(path, limit, [&](const WalkedToken& tok) {
    switch (stepReadingPlace(place, tok.bytes)) {
      case headerMarkerRole:
        return false;
      case categoryRole:
        category.keep(tok);
        inPairs = tok.bytes != notFoundCategory;
        items = 0;
        return false;
      case itemRole:
        break;
    }
    if (!inPairs) return false;
    if (items++ % 2 == 0) {
      if (tok.whole) {
        term = tok;
      } else {
        keepTerm(tok);
      }
    } else {
      return onPair(term, tok.bytes, category.view());
    }
    return false;
  }, [](const RegionScan&) { return true; }, onRegionEnd);
}
