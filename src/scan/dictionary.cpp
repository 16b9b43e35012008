#include "scan/dictionary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scan/entry_scan.h"
#include "scan/region_walk.h"
#include "scan/scan_kernel.h"

namespace {

// What a count does with the regions and the long tokens of the file.
struct CountVisitor {
  std::int64_t count = 0;  // tokens seen

  // Counts the tokens of a region; returns false: a count never stops.
  bool onRegion(std::size_t from, std::size_t to) {
    count += countTokenStarts(dictionaryStream.buffer, from, to);
    return false;
  }
  void onLongPiece(const unsigned char*, std::size_t, std::uint64_t) {}
  // Counts a long token; returns false.
  bool onLongToken(const TokenPlace&) {
    ++count;
    return false;
  }
};

// Counts the tokens from the open stream's position to the end of the file
// into count; returns walkAtEnd, walkFailed, or walkInterrupted when
// scanStopRequested was set.  scan ends with the place of the last token
// seen.
int countRemaining(RegionScan& scan, std::int64_t& count) {
  CountVisitor visitor;
  int rc = walkRegions(dictionaryStream, scan, visitor);
  count += visitor.count;
  return rc;
}

// Opens the dictionary at path for a count or a lookup, which give up once
// scanStopRequested is set; returns 0, readFailed (dictionaryError tells
// why), or readInterrupted.
int openDictionary(const char* path) {
  dictionaryStream.stopFlag = &scanStopRequested;
  int rc = dictionaryStream.open(path);
  if (rc == readFailed) dictionaryError = errno;
  return rc;
}

// Keeps in dictionaryError the errno of a read of the dictionary that just
// failed (EIO when the system said nothing); returns failure.
int noteReadFailure(int failure) {
  dictionaryError = errno ? errno : EIO;
  return failure;
}

}  // namespace

int countTokens(const char* path) {
  if (openDictionary(path) != 0) return -1;
  errno = 0;
  std::int64_t count = 0;
  RegionScan scan;
  int rc = countRemaining(scan, count);
  // The count read every token in turn: the last one stays in token.
  std::string last = token;
  if (rc == walkAtEnd && readTokenLeftAtEnd(dictionaryStream, scan, atIterationStart, last) < 0) rc = walkFailed;
  if (rc == walkFailed) noteReadFailure(rc);
  dictionaryStream.close();
  if (rc < 0) return -1;
  tokenCount += count;
  token.swap(last);
  return 0;
}

// The scan runs to a match or to the end of the file, where the bound is
// never reached (see reference_scan.h), and settles there the iterations
// that the plain loop would spend past the end: they all compare the token
// the failing reads leave in place.
int lookUpEntry(const char* path, std::string_view entry) {
  if (int opened = openDictionary(path); opened != 0) return opened == readInterrupted ? lookupInterrupted : lookupFailed;
  Lookup look;
  look.reader = &dictionaryStream;
  look.entry = entry;
  prepareNeedles(look);
  const std::int64_t counted = tokenCount;
  std::int64_t newCount = counted;
  errno = 0;
  auto giveUp = [](int rc) {
    return rc == walkInterrupted || rc == readInterrupted ? lookupInterrupted : noteReadFailure(lookupFailed);
  };
  RegionScan scan;
  EntryScanVisitor visitor{look};
  int rc = walkRegions(dictionaryStream, scan, visitor);
  if (rc < 0) return giveUp(rc);
  if (rc == walkStopped) {
    // The tokens read so far: one per iteration, two more for each header,
    // and the match.
    std::int64_t held = look.index + 2 * look.headers + 1;
    // The result is the token after the one the scan stopped on.
    int got = readTokenAfterMatch(dictionaryStream, look.token);
    if (got < 0) return giveUp(got);
    if (got == readToken) {
      look.tokenRead = true;
      ++held;
    }
    if (look.index >= counted) {
      // The match lies beyond the count: the file grew, and the rest of it
      // is counted so that tokenCount covers the whole of it.
      RegionScan rest;
      int more = countRemaining(rest, held);
      if (more < 0) return giveUp(more);
      newCount = std::max(counted, held);
    }
  } else {
    // The file ran out before a match.  A header marker whose category name
    // never came adds one token, not three.
    std::int64_t held = look.index + 2 * look.headers - (look.place == atCategory ? 1 : 0);
    const std::int64_t bound = std::max(counted, held);
    newCount = bound;
    if (bound > 0) {
      int left = readTokenLeftAtEnd(dictionaryStream, scan, look.place, look.token);
      if (left < 0) return giveUp(walkFailed);
      look.tokenRead = left > 0;
      // The remaining iterations all compare that same token: they stop at
      // once if it is the entry, and otherwise run to the bound.
      if ((look.tokenRead ? look.token : token) != entry) look.index = bound;
    }
  }
  if (look.categoryInFile &&
      dictionaryStream.readAt(look.categoryPlace.offset, look.categoryPlace.length, look.category) != 0) {
    return giveUp(walkFailed);
  }
  if (look.tokenRead) token.swap(look.token);
  if (look.categoryRead) category.swap(look.category);
  tokenCount = newCount;
  scanIndex = look.index;
  return category == notFoundCategory ? lookupNotFound : lookupFound;
}

void closeDictionary() {
  dictionaryStream.close();
}
