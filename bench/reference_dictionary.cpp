// Benchmark-only stand-in for the dictionary module: the same globals and
// routines, but every count and lookup goes through the plain ">>" reference
// lookup of the tests.  Linked into english2velorin-reference in place of the
// block-scanning lookup, so that a whole session can be timed both ways with
// everything else in the program unchanged.
//
// One difference that no output shows: the reference scan closes its file
// when the lookup returns, so closeDictionary has nothing left to close.
// Like any plain implementation of the bound, it counts the file before
// each scan.
#include "scan/dictionary.h"
#include "scan/reference_scan.h"

// The program-wide state comes from dictionary_state.cpp; scanStopRequested
// is never read here: the reference scan runs to its end.

namespace {

// The reference lookup's own state, loaded from the globals before a call
// and copied back after it.
RefDictionary reference;

// Loads the reference state from the globals; returns nothing.
void loadReference() {
  reference.token = token;
  reference.category = category;
  reference.tokenCount = tokenCount;
  reference.scanIndex = scanIndex;
}

// Copies the reference state back into the globals; returns nothing.
void storeReference() {
  token = reference.token;
  category = reference.category;
  tokenCount = reference.tokenCount;
  scanIndex = reference.scanIndex;
}

}  // namespace

// Counts the tokens of the file at path into tokenCount; returns 0, or -1 when
// the file cannot be opened or read.
int countTokens(const char* path) {
  loadReference();
  int rc = referenceCountTokens(path, reference);
  storeReference();
  return rc;
}

// Scans the dictionary at path for entry; returns lookupFound, lookupNotFound
// or lookupFailed.
int lookUpEntry(const char* path, std::string_view entry) {
  loadReference();
  int rc = referenceLookUp(path, entry, reference);
  storeReference();
  return rc;
}

// Closes the dictionary stream; the reference scan has closed its file already.
void closeDictionary() {
  dictionaryStream.close();
}
