// e2v-read-bench: english2velorin-read on a text of 10,000 words composed
// from the dictionary's own results, against one missing-term lookup of the
// translator on the same file, for the shipped dictionary and a generated
// one of 64 MiB.
//
//   missing         lookUpEntry of a term the file lacks (the start-up count
//                   taken once, outside the timing): the translator's
//                   slowest single word, one whole pass
//   units+parses    what the reader does with the text once it is read:
//                   primeLookupFile, collectUnits (at most two passes,
//                   the glosses a person is shown), the matcher
//                   and every distinct word's parses
//   translator      the whole english2velorin process: plain mode, the
//                   missing term, "#q"
//   reader          the whole english2velorin-read process on the text file,
//                   output to /dev/null
//
// The words are one to three results of terms drawn evenly from the file's
// pairs, glued, ten words a line.  units+parses reports "xbase" against a
// missing round, and reader against a translator round, each run just
// before it outside the timing.  Also two words alone in a dictionary of the
// units "a" and "aa": 80 a's (about 3.8e16 parses) and 1,000 (about 7e208),
// and a word of 1 MiB that does not parse, as parseWord takes them.  The
// files go to a fresh directory under $TMPDIR (or /tmp), removed at the
// end.  Nine rounds, medians; E2V_BENCH_SMOKE=1: a 1 MiB dictionary, one
// round.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_flags.h"
#include "spawn_program.h"
#include "lookup/batch_lookup.h"
#include "lookup/token_walk.h"
#include "reader/unit_set.h"
#include "reader/word_parse.h"
#include "scan/dictionary.h"
#include "dictionary_generator.h"
#include "e2e.h"

namespace {

constexpr const char* missingTerm = "zq-no-such-term-qz";

// One dictionary under measurement and its text.
struct ReadCase {
  std::string label;
  std::string dir;                 // holds units.dat, text.txt and the translator's input
  std::string dictionary;          // dir/units.dat
  std::string textPath;            // dir/text.txt
  std::vector<std::string> words;  // the text's distinct words
};

// Takes the time since start; returns it in seconds.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Looks the missing term up as the translator does, its count taken before;
// returns the outcome.
int lookUpMissing(const ReadCase& c) {
  int outcome = lookUpEntry(c.dictionary.c_str(), missingTerm);
  closeDictionary();
  return outcome;
}

// Does what the reader does once the text is read; returns the number of
// words that parse, or -1 on failure.
long readUnitsAndParse(const ReadCase& c) {
  if (primeLookupFile(c.dictionary.c_str()) != 0) return -1;
  std::vector<std::string_view> views(c.words.begin(), c.words.end());
  UnitSet set;
  if (collectUnits(c.dictionary.c_str(), views, set, shownGlosses) != 0) return -1;
  UnitMatcher matcher;
  buildUnitMatcher(set, matcher);
  long parsed = 0;
  WordParses parses;
  for (const std::string& w : c.words) {
    parseWord(matcher, w, 1, parses);
    parsed += !parses.listed.empty();
  }
  return parsed;
}

int runTranslator(const ReadCase& c) {
  return runSpawned(c.dir.c_str(), E2V_PROGRAM, {}, (c.dir + "/missing.txt").c_str());
}
int runReader(const ReadCase& c) { return runSpawned(c.dir.c_str(), E2V_READ_PROGRAM, {"text.txt"}, nullptr); }

void benchMissing(benchmark::State& state, const ReadCase* c) {
  for (auto _ : state)
    if (lookUpMissing(*c) != lookupNotFound) state.SkipWithError("the missing term was found");
}

void benchUnits(benchmark::State& state, const ReadCase* c) {
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto base = std::chrono::steady_clock::now();
    lookUpMissing(*c);
    const double baseline = secondsSince(base);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (readUnitsAndParse(*c) != static_cast<long>(c->words.size())) state.SkipWithError("a word did not parse");
    ratio += secondsSince(start) / baseline;
  }
  state.counters["xbase"] = benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
  state.counters["words"] = static_cast<double>(c->words.size());
}

void benchTranslator(benchmark::State& state, const ReadCase* c) {
  for (auto _ : state)
    if (runTranslator(*c) != 0) state.SkipWithError("the translator failed");
}

void benchReader(benchmark::State& state, const ReadCase* c) {
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto base = std::chrono::steady_clock::now();
    runTranslator(*c);
    const double baseline = secondsSince(base);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    if (runReader(*c) != 0) state.SkipWithError("the reader did not end with status 0");
    ratio += secondsSince(start) / baseline;
  }
  state.counters["xbase"] = benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
}

// Parses one word alone in a matcher of its own.
void benchWord(benchmark::State& state, const std::string* word, UnitMatcher* matcher) {
  WordParses parses;
  for (auto _ : state) parseWord(*matcher, *word, 64, parses);
  state.counters["digits"] = static_cast<double>(formatCount(parses.count).size());
}

// Writes bytes to path; returns 0, or -1.
int writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok ? 0 : -1;
}

// Writes the case's text: 10,000 words of one to three results of its
// terms; returns 0, or -1.
int makeText(ReadCase& c, const std::string& bytes) {
  std::vector<std::string> terms = dictionaryTerms(bytes);
  std::string token, category;
  std::vector<BatchAnswer> answers;
  if (lookUpBatch(c.dictionary.c_str(), terms, token, category, answers) != 0) return -1;
  std::vector<std::string> results;
  for (const BatchAnswer& a : answers)
    if (isFoundAnswer(a) && *a.category != hintCategory && *a.category != prefixCategory) results.push_back(*a.result);
  if (results.empty()) return -1;
  SeededRandom random{7};
  std::string text;
  std::vector<std::string> all;
  for (int i = 0; i < 10000; ++i) {
    std::string word;
    const std::uint64_t units = 1 + pickBelow(random, 3);
    for (std::uint64_t k = 0; k < units; ++k) word += results[pickBelow(random, results.size())];
    text += word;
    text += i % 10 == 9 ? '\n' : ' ';
    all.push_back(std::move(word));
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  c.words = std::move(all);
  return writeFile(c.textPath, text) == 0 && writeFile(c.dir + "/missing.txt", std::string("n\n") + missingTerm +
                                                                                     "\n#q\n") == 0
             ? 0
             : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = isSmokeRun();
  Sandbox box = makeSandbox();
  if (box.dir.empty()) {
    std::perror("e2v-read-bench: cannot make a temporary directory");
    return 1;
  }
  const std::string& root = box.dir;
  const std::uint64_t mib = smoke ? 1 : 64;
  static std::vector<ReadCase> cases(2);
  cases[0].label = "shipped";
  cases[1].label = std::to_string(mib) + "MiB";
  int status = 0;
  for (ReadCase& c : cases) {
    c.dir = root + "/" + c.label;
    c.dictionary = c.dir + "/units.dat";
    c.textPath = c.dir + "/text.txt";
    std::string bytes;
    if (mkdir(c.dir.c_str(), 0700) != 0) status = 1;
    if (status == 0 && c.label == "shipped") {
      if (readWholeFile(E2V_SHIPPED_DICTIONARY, bytes) != 0 || writeFile(c.dictionary, bytes) != 0) status = 1;
    } else if (status == 0) {
      GeneratedDictionary info;
      std::fprintf(stderr, "generating a %llu MiB dictionary in %s\n", static_cast<unsigned long long>(mib),
                   c.dir.c_str());
      if (generateDictionaryFile(c.dictionary.c_str(), mib << 20, 1, info) != 0 ||
          readWholeFile(c.dictionary.c_str(), bytes) != 0)
        status = 1;
    }
    if (status == 0 && makeText(c, bytes) != 0) status = 1;
    // The translator's start-up count, once: every missing round's bound.
    token.clear();
    category.clear();
    tokenCount = 0;
    if (status == 0 && countTokens(c.dictionary.c_str()) != 0) status = 1;
    if (status != 0) {
      std::fprintf(stderr, "e2v-read-bench: cannot prepare %s\n", c.dir.c_str());
      break;
    }
  }

  // The matcher keeps its set, for the automaton it builds when a word
  // first needs it: both live to the end.
  static UnitSet aSet;
  static UnitMatcher aMatcher;
  static const std::string eighty(80, 'a'), thousand(1000, 'a'), unparsed = std::string((1 << 20) - 1, 'a') + "b";
  aSet.units = {Unit{"a", 0, {{"a", "x"}}, true}, Unit{"aa", 2, {{"aa", "x"}}, true}};
  buildUnitMatcher(aSet, aMatcher);
  if (status == 0) {
    for (const ReadCase& c : cases) {
      const std::string label = "read/" + c.label + "/10000words/";
      benchmark::RegisterBenchmark((label + "missing").c_str(), benchMissing, &c)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark((label + "units+parses").c_str(), benchUnits, &c)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark((label + "translator").c_str(), benchTranslator, &c)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
      benchmark::RegisterBenchmark((label + "reader").c_str(), benchReader, &c)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::RegisterBenchmark("read/word/80a", benchWord, &eighty, &aMatcher)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read/word/1000a", benchWord, &thousand, &aMatcher)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("read/word/1MiB-unparsed", benchWord, &unparsed, &aMatcher)
        ->Unit(benchmark::kMillisecond);
    if (initializeBenchmarks(argc, argv, smoke) != 0) {
      status = 2;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  removeSandbox(box);
  return status;
}
