#include "lookup/token_walk.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "cli/progress.h"
#include "lookup/suggestions.h"

TokenReader lookupReader;

namespace {

std::string primedPath;  // the file primeLookupFile left open, first block read
bool primed = false;     // primedPath is open in lookupReader and not walked yet

}  // namespace

std::size_t findPrefixLimit(const std::vector<std::string_view>& words) {
  std::size_t longest = 0;
  for (std::string_view word : words) longest = std::max(longest, word.size());
  return std::max<std::size_t>(longest + suggestionDistance + 1, 16);
}

void keepLongPiece(std::string& kept, std::size_t limit, const unsigned char* p, std::size_t n, std::uint64_t at) {
  if (at == 0) kept.clear();
  if (at < limit) kept.append(reinterpret_cast<const char*>(p), std::min<std::uint64_t>(n, limit - at));
}

int readWhole(const WalkedToken& tok, std::string& out) {
  if (tok.whole) {
    out.assign(tok.bytes);
    return 0;
  }
  return lookupReader.readAt(tok.place.offset, tok.place.length, out) == 0 ? 0 : -1;
}

int primeLookupFile(const char* path) {
  primed = false;
  if (openLookupFile(path) != 0) return -1;
  errno = 0;
  lookupReader.refill();
  if (lookupReader.failed) {
    const int failure = errno ? errno : EIO;
    lookupReader.close();
    errno = failure;
    return -1;
  }
  primedPath = path;
  primed = true;
  return 0;
}

int openLookupFile(const char* path) {
  if (primed && primedPath == path) {
    primed = false;
    // The pass starts here, not when the file was primed: the words may have
    // been typed in between.
    startProgress(path, lookupReader.fd);
    return 0;
  }
  primed = false;
  errno = 0;
  if (lookupReader.open(path) == 0) {
    startProgress(path, lookupReader.fd);
    return 0;
  }
  if (errno == 0) errno = EIO;
  return -1;
}

int closeLookupFile(int rc) {
  int failure = errno;
  endProgress();
  lookupReader.close();
  if (rc >= 0) return rc;
  errno = failure ? failure : EIO;
  return -1;
}
