// Differential fuzzing of the dictionary lookup: the fast block scanner must
// agree with the plain ">>" reference lookup on the token count, on `token`,
// on `category` and on the outcome of every lookup, with every kernel of the
// scanner's inner loops, also after the file was changed behind the count:
// grown (scanned whole, the count raised), shrunk, emptied or filled.
//
// The input is a sequence of parts separated by the byte 0x01.  The first
// part is the dictionary that is counted.  Each later part starts with an
// operation byte:
//   'w' bytes   rewrite the file with bytes (no new count)
//   'a' bytes   append bytes to the file
//   't' n0 n1   truncate the file to (n0 + 256 * n1) modulo its size + 1
//   'p' n0 n1 n2 c   append a run of (n0 + 256 * n1 + 65536 * n2) modulo 300000
//               bytes c, the file growing to 600000 bytes at most: long tokens and
//               tokens straddling the block edges
//   'r'         remove the file
//   'd'         replace the file by a directory
//   'c'         count the file again, from the state of a fresh start
//   other       look up each whitespace-separated word of the part's rest
// Lookups stop once the scans of one input have read 8 MiB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "scan/dictionary.h"
#include "scan/scan_kernel.h"
#include "fuzz_support.h"
#include "scan/reference_scan.h"

namespace {

constexpr char partSeparator = '\x01';
#if defined(E2V_FUZZ_SMALL)
// The small variant keeps every file to a few KiB, so that it runs many
// times more inputs a second: runs still give tokens and whitespace far
// longer than the scanner's 64-byte chunks, but never reach a block edge.
// On such files opening the file costs more than scanning it, so every
// lookup is charged as if it read 4 KiB more: an input of many words in a
// tiny file stays as quick as one of a few words in a large file.
constexpr std::size_t runLimit = 3000;
constexpr std::size_t fileLimit = 6000;
constexpr std::uintmax_t scanBudget = 256u << 10;
constexpr std::uintmax_t lookupCharge = 4096;
#else
constexpr std::size_t runLimit = 300000;    // longer than the 256 KiB block
constexpr std::size_t fileLimit = 600000;   // runs stop growing the file here, to keep lookups quick
// Bytes that the scans of one input may read in all; later lookups are
// skipped, so that an input of many lookups in a large file stays quick.
constexpr std::uintmax_t scanBudget = 8u << 20;
constexpr std::uintmax_t lookupCharge = 1;  // bytes charged to the budget per lookup besides the file's
#endif

std::string dictPath;     // the dictionary file, in a private working directory
std::vector<int> kernels;  // the distinct scan kernels this processor runs
std::uintmax_t scanned = 0;  // bytes the scans of this input have read so far

// Stops the run with a message naming what differed; returns never.
[[noreturn]] void reportMismatch(const char* what, int kernel, std::string_view entry) {
  std::fprintf(stderr, "MISMATCH: %s (scan kernel %d, entry of %zu bytes \"%.*s\")\n", what, kernel,
               entry.size(), static_cast<int>(entry.size() < 80 ? entry.size() : 80), entry.data());
  std::abort();
}

// Removes whatever is at the dictionary's path, file or directory; returns nothing.
void clearDictionaryPath() {
  std::error_code error;
  std::filesystem::remove_all(dictPath, error);
}

// Writes bytes to the dictionary file, replacing or appending; returns nothing.
void putBytes(std::string_view bytes, bool append) {
  if (!append) clearDictionaryPath();
  std::FILE* file = std::fopen(dictPath.c_str(), append ? "ab" : "wb");
  if (!file) return;  // appending to a directory: it stays a directory
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Tells the size of the dictionary file, or 0 when there is none; returns it.
std::uintmax_t dictionarySize() {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(dictPath, error);
  return error ? 0 : size;
}

// Reads byte i of part as a number, 0 past its end; returns it.
unsigned byteAt(std::string_view part, std::size_t i) {
  return i < part.size() ? static_cast<unsigned char>(part[i]) : 0u;
}

// Looks entry up with every scan kernel and with the reference, all
// starting from the same state, and stops the run at any difference; once
// the input's scan budget is spent it does nothing; returns nothing.
void checkLookup(RefDictionary& ref, std::string_view entry) {
  std::uintmax_t cost = (dictionarySize() + lookupCharge) * (kernels.size() + 1);
  if (scanned + cost > scanBudget) return;
  scanned += cost;
  const std::string tokenBefore = token, categoryBefore = category;
  const std::int64_t countBefore = tokenCount;
  int refOutcome = referenceLookUp(dictPath.c_str(), entry, ref);
  for (int kernel : kernels) {
    token = tokenBefore;
    category = categoryBefore;
    tokenCount = countBefore;
    useScanKernel(kernel);
    int outcome = lookUpEntry(dictPath.c_str(), entry);
    closeDictionary();
    if (outcome != refOutcome) reportMismatch("outcome", kernel, entry);
    if (token != ref.token) reportMismatch("token", kernel, entry);
    if (category != ref.category) reportMismatch("category", kernel, entry);
    if (tokenCount != ref.tokenCount) reportMismatch("tokenCount after a lookup", kernel, entry);
    if (scanIndex != ref.scanIndex) reportMismatch("scanIndex", kernel, entry);
  }
}

// Looks up every whitespace-separated word of words; returns nothing.
void lookUpWords(RefDictionary& ref, std::string_view words) {
  std::size_t at = 0;
  while (at < words.size()) {
    while (at < words.size() && isTokenSpace(static_cast<unsigned char>(words[at]))) ++at;
    std::size_t end = at;
    while (end < words.size() && !isTokenSpace(static_cast<unsigned char>(words[end]))) ++end;
    if (end > at) checkLookup(ref, words.substr(at, end - at));
    at = end;
  }
}

// Counts the file afresh with every scan kernel and with the reference,
// all from the state of a fresh start, and stops the run at any difference;
// returns true when the count succeeded.
bool checkCount(RefDictionary& ref) {
  ref = RefDictionary{};
  int refCount = referenceCountTokens(dictPath.c_str(), ref);
  for (int kernel : kernels) {
    token.clear();
    category.clear();
    tokenCount = 0;
    scanIndex = 0;
    useScanKernel(kernel);
    int count = countTokens(dictPath.c_str());
    if (count != refCount) reportMismatch("count result", kernel, "");
    if (tokenCount != ref.tokenCount) reportMismatch("tokenCount", kernel, "");
    if (token != ref.token) reportMismatch("token after the count", kernel, "");
  }
  return refCount == 0;
}

// Applies one later part of the input; returns nothing.
void applyPart(RefDictionary& ref, std::string_view part) {
  char op = part.empty() ? 'l' : part[0];
  std::string_view rest = part.empty() ? part : part.substr(1);
  switch (op) {
    case 'w': putBytes(rest, false); break;
    case 'a': putBytes(rest, true); break;
    case 't': {
      std::uintmax_t size = dictionarySize();
      std::uintmax_t to = (byteAt(rest, 0) + 256u * byteAt(rest, 1)) % (size + 1);
      if (truncate(dictPath.c_str(), static_cast<off_t>(to)) != 0) { /* not a file: nothing to cut */ }
      break;
    }
    case 'p': {
      std::size_t n = (byteAt(rest, 0) + 256u * byteAt(rest, 1) + 65536u * byteAt(rest, 2)) % runLimit;
      std::uintmax_t size = dictionarySize();
      n = size >= fileLimit ? 0 : std::min<std::uintmax_t>(n, fileLimit - size);
      putBytes(std::string(n, static_cast<char>(byteAt(rest, 3))), true);
      break;
    }
    case 'r': clearDictionaryPath(); break;
    case 'd':
      clearDictionaryPath();
      std::filesystem::create_directory(dictPath);
      break;
    case 'c': checkCount(ref); break;
    default: lookUpWords(ref, rest); break;
  }
}

}  // namespace

// Makes the working directory and finds the scan kernels; returns 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dictPath = makeFuzzDirectory() + "/units.dat";
  for (int w = scanPortable; w <= scanAvx512; ++w) {
    int got = useScanKernel(w);
    if (kernels.empty() || kernels.back() != got) kernels.push_back(got);
  }
  return 0;
}

// Runs one input; returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = splitParts(input, partSeparator);

  RefDictionary ref;
  scanned = 0;
  putBytes(parts[0], false);
  if (!checkCount(ref)) return 0;
  for (std::size_t i = 1; i < parts.size(); ++i) applyPart(ref, parts[i]);
  return 0;
}
