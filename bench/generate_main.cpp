// e2v-bench-gen: writes a seeded dictionary of a given size, or a session's
// words drawn from a dictionary, for the benchmarks.
//
//   e2v-bench-gen dict PATH SIZE [SEED]
//       SIZE in bytes, or with a suffix K, M or G (KiB, MiB, GiB).  Prints
//       what the file holds as "name value" lines.
//   e2v-bench-gen words DICTIONARY COUNT [SEED] [--missing PCT]
//                 [--word-every N] [--group-every M]
//       Writes COUNT terms of DICTIONARY to standard output, one per line,
//       PCT in a hundred of them missing from it (default 10); with N, a
//       "#w" after every N terms, and with M a "#g" after every M "#w".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dictionary_generator.h"

namespace {

// Reads a size such as 4096, 16M or 1G; returns 0 when it is not one.
std::uint64_t parseSize(const char* text) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return 0;
  std::uint64_t scale = 1;
  if (*end == 'K' || *end == 'k') scale = 1ULL << 10;
  if (*end == 'M' || *end == 'm') scale = 1ULL << 20;
  if (*end == 'G' || *end == 'g') scale = 1ULL << 30;
  if (scale != 1) ++end;
  if (*end != '\0') return 0;
  return value * scale;
}

// Writes the usage text to standard error; returns the exit status 2.
int usage() {
  std::fputs(
      "usage: e2v-bench-gen dict PATH SIZE [SEED]\n"
      "       e2v-bench-gen words DICTIONARY COUNT [SEED] [--missing PCT] [--word-every N] "
      "[--group-every M]\n",
      stderr);
  return 2;
}

// Runs the "dict" command; returns the exit status.
int runDict(int argc, char** argv) {
  if (argc < 4 || argc > 5) return usage();
  std::uint64_t size = parseSize(argv[3]);
  if (size == 0) return usage();
  std::uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
  GeneratedDictionary info;
  if (generateDictionaryFile(argv[2], size, seed, info) != 0) {
    std::fprintf(stderr, "e2v-bench-gen: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("bytes %llu\ntokens %llu\nlines %llu\n", static_cast<unsigned long long>(info.bytes),
              static_cast<unsigned long long>(info.tokens), static_cast<unsigned long long>(info.lines));
  std::printf("middle_term %s\nmiddle_result %s\nmiddle_category %s\nmiddle_offset %llu\n",
              info.middleTerm.c_str(), info.middleResult.c_str(), info.middleCategory.c_str(),
              static_cast<unsigned long long>(info.middleOffset));
  std::printf("missing_term %s\n", info.missingTerm.c_str());
  return 0;
}

// Runs the "words" command; returns the exit status.
int runWords(int argc, char** argv) {
  if (argc < 4) return usage();
  std::uint64_t count = std::strtoull(argv[3], nullptr, 10);
  std::uint64_t seed = 1;
  int missing = 10;
  int wordEvery = 0;
  int groupEvery = 0;
  int i = 4;
  if (i < argc && argv[i][0] != '-') seed = std::strtoull(argv[i++], nullptr, 10);
  for (; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    int value = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--missing") == 0) {
      missing = value;
    } else if (std::strcmp(argv[i], "--word-every") == 0) {
      wordEvery = value;
    } else if (std::strcmp(argv[i], "--group-every") == 0) {
      groupEvery = value;
    } else {
      return usage();
    }
  }
  std::string bytes;
  if (readWholeFile(argv[2], bytes) != 0) {
    std::fprintf(stderr, "e2v-bench-gen: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string words = sessionWords(bytes, count, seed, missing, wordEvery, groupEvery);
  return std::fwrite(words.data(), 1, words.size(), stdout) == words.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "dict") == 0) return runDict(argc, argv);
  if (std::strcmp(argv[1], "words") == 0) return runWords(argc, argv);
  return usage();
}
