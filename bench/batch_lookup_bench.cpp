// e2v-batch-lookup-bench: a batch of 20,000 words looked up in one pass over
// a generated 64 MiB dictionary, against what the translator spends on the
// same file for its start-up count and one missing lookup.
//
//   count+missing   countTokens, then lookUpEntry of a missing term: the
//                   translator's start-up and its slowest single word
//   batch           what the lookup tool does with the 20,000 words:
//                   primeLookupFile, then lookUpBatch
//   tool            the whole english2velorin-lookup process, words on
//                   standard input, lines to /dev/null
//   tool -s         the same with -s: a second pass for the suggestions
//                   of the words that are missing
//   tool, one word  the whole english2velorin-lookup process with the
//                   missing term as its only word
//
// The words are drawn evenly from the dictionary's terms, one in ten changed
// into a term it lacks, so the pass reads the whole file.  Before timing, the
// batch's answers for the first words are checked against lookUpEntry run
// word by word.  The batch and tool benchmarks report "xbase": the mean
// over their rounds of each round's time over that of a count+missing round
// run just before it, outside the timing; "tool -s" reports "xtool", its
// rounds each over a round of tool run just before it, and "tool, one word"
// reports "xfloor", its rounds each over a round of e2v-session-floor run
// just before it in the dictionary's directory, which there opens, reads
// to the end and closes the file once and writes a few lines: the system
// calls that a process looking one word up cannot do without.  The dictionary goes to a fresh
// directory under $TMPDIR (or /tmp) and is removed at the end.  Nine rounds,
// medians; E2V_BENCH_SMOKE=1: a 1 MiB dictionary, 2,000 words, one round.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_flags.h"
#include "spawn_program.h"
#include "lookup/batch_lookup.h"
#include "lookup/token_walk.h"
#include "scan/dictionary.h"
#include "dictionary_generator.h"
#include "e2e.h"

namespace {

std::string dictionaryDir;            // the directory the dictionary is in
std::string dictionaryPath;           // the generated dictionary
std::string floorInputPath;           // the session floor's standard input: the mode answer, then "#q"
std::string wordsPath;                // the batch, one word a line
std::string missingTerm;              // a term that occurs nowhere in the dictionary
std::vector<std::string> batchWords;  // the batch

// Takes the time since start; returns it in seconds.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts the dictionary and looks the missing term up, as the translator
// does at start-up and for a missing word; returns the outcome of the lookup.
int countAndLookUpMissing() {
  token.clear();
  category.clear();
  tokenCount = 0;
  if (countTokens(dictionaryPath.c_str()) != 0) return lookupFailed;
  int outcome = lookUpEntry(dictionaryPath.c_str(), missingTerm);
  closeDictionary();
  return outcome;
}

// Looks the whole batch up as the lookup tool does: the dictionary checked,
// then one pass; returns 0, or -1 on failure.
int lookUpWholeBatch(std::vector<BatchAnswer>& answers) {
  token.clear();
  category.clear();
  if (primeLookupFile(dictionaryPath.c_str()) != 0) return -1;
  return lookUpBatch(dictionaryPath.c_str(), batchWords, token, category, answers);
}

// Runs the tool on the batch, output to /dev/null, with -s when suggesting;
// returns its exit status, or -1.
int runTool(bool suggesting = false) {
  std::vector<const char*> args = {"-d", dictionaryPath.c_str()};
  if (suggesting) args.insert(args.begin(), "-s");
  return runSpawned(nullptr, E2V_LOOKUP_PROGRAM, args, wordsPath.c_str());
}

// Runs the tool with the missing term as its only word; returns its exit
// status, or -1.
int runToolOnMissing() {
  return runSpawned(nullptr, E2V_LOOKUP_PROGRAM, {"-d", dictionaryPath.c_str(), missingTerm.c_str()}, nullptr);
}

// Runs the session floor on the dictionary, reading it once; returns its
// exit status, or -1.
int runFloor() { return runSpawned(dictionaryDir.c_str(), E2V_SESSION_FLOOR_PROGRAM, {}, floorInputPath.c_str()); }

void benchCountAndMissing(benchmark::State& state) {
  for (auto _ : state) {
    if (countAndLookUpMissing() != lookupNotFound) state.SkipWithError("the missing term was found");
  }
}

// Times a count+missing round outside the benchmark's timing, so that the
// round after it can be set against what the machine gave just then;
// returns its seconds.
double timeBaselineRound(benchmark::State& state) {
  state.PauseTiming();
  auto start = std::chrono::steady_clock::now();
  countAndLookUpMissing();
  double seconds = secondsSince(start);
  state.ResumeTiming();
  return seconds;
}

void benchBatch(benchmark::State& state) {
  std::vector<BatchAnswer> answers;
  double ratio = 0;
  for (auto _ : state) {
    const double baseline = timeBaselineRound(state);
    auto start = std::chrono::steady_clock::now();
    if (lookUpWholeBatch(answers) != 0) state.SkipWithError("the batch lookup failed");
    ratio += secondsSince(start) / baseline;
  }
  state.counters["xbase"] = benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
  state.counters["words"] = static_cast<double>(batchWords.size());
}

void benchTool(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    const double baseline = timeBaselineRound(state);
    auto start = std::chrono::steady_clock::now();
    if (runTool() != 1) state.SkipWithError("the tool did not end with status 1 (some words missing)");
    ratio += secondsSince(start) / baseline;
  }
  state.counters["xbase"] = benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
}

void benchToolSuggesting(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    runTool();
    const double plain = secondsSince(start);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    if (runTool(true) != 1) state.SkipWithError("the tool with -s did not end with status 1 (some words missing)");
    ratio += secondsSince(start) / plain;
  }
  state.counters["xtool"] = benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
}

void benchToolOneWord(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    if (runFloor() != 0) state.SkipWithError("the session floor failed");
    const double floor = secondsSince(start);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    if (runToolOnMissing() != 1) state.SkipWithError("the tool did not end with status 1 (the word missing)");
    ratio += secondsSince(start) / floor;
  }
  state.counters["xfloor"] = benchmark::Counter(ratio, benchmark::Counter::kAvgIterations);
}

// Holds the batch's answers for the first words against lookUpEntry run word
// by word from the same start; returns 0 when they agree.
int checkBatch(std::size_t words) {
  std::vector<BatchAnswer> answers;
  if (lookUpWholeBatch(answers) != 0) return -1;
  token.clear();
  category.clear();
  tokenCount = 0;
  if (countTokens(dictionaryPath.c_str()) != 0) return -1;
  for (std::size_t i = 0; i < words && i < batchWords.size(); ++i) {
    int outcome = lookUpEntry(dictionaryPath.c_str(), batchWords[i]);
    closeDictionary();
    if (outcome == lookupFailed || token != *answers[i].result || category != *answers[i].category ||
        (outcome == lookupFound) != isFoundAnswer(answers[i])) {
      std::fprintf(stderr, "e2v-batch-lookup-bench: word %zu (%s) differs from lookUpEntry\n", i,
                   batchWords[i].c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = isSmokeRun();
  Sandbox box = makeSandbox();
  if (box.dir.empty()) {
    std::perror("e2v-batch-lookup-bench: cannot make a temporary directory");
    return 1;
  }
  const std::string& dir = box.dir;
  dictionaryDir = dir;
  dictionaryPath = dir + "/units.dat";
  wordsPath = dir + "/words.txt";
  floorInputPath = dir + "/floor.txt";
  const std::uint64_t mib = smoke ? 1 : 64;
  const std::uint64_t count = smoke ? 2000 : 20000;

  int status = 0;
  GeneratedDictionary info;
  std::string bytes;
  std::fprintf(stderr, "generating a %llu MiB dictionary and %llu words in %s\n",
               static_cast<unsigned long long>(mib), static_cast<unsigned long long>(count), dir.c_str());
  if (generateDictionaryFile(dictionaryPath.c_str(), mib << 20, 1, info) != 0 ||
      readWholeFile(dictionaryPath.c_str(), bytes) != 0) {
    std::fprintf(stderr, "e2v-batch-lookup-bench: cannot write the dictionary in %s\n", dir.c_str());
    status = 1;
  }
  if (status == 0) {
    missingTerm = info.missingTerm;
    std::string words = sessionWords(bytes, count, 1, 10, 0, 0);
    bytes.clear();
    bytes.shrink_to_fit();
    std::FILE* file = std::fopen(wordsPath.c_str(), "wb");
    if (!file || std::fwrite(words.data(), 1, words.size(), file) != words.size() || std::fclose(file) != 0) {
      std::fprintf(stderr, "e2v-batch-lookup-bench: cannot write the words in %s\n", dir.c_str());
      status = 1;
    }
    std::size_t at = 0;
    while (at < words.size()) {
      std::size_t end = words.find('\n', at);
      if (end == std::string::npos) end = words.size();
      if (end > at) batchWords.push_back(words.substr(at, end - at));
      at = end + 1;
    }
  }
  if (status == 0) {
    std::FILE* file = std::fopen(floorInputPath.c_str(), "wb");
    if (!file || std::fputs("n\n#q\n", file) < 0 || std::fclose(file) != 0) {
      std::fprintf(stderr, "e2v-batch-lookup-bench: cannot write the floor's input in %s\n", dir.c_str());
      status = 1;
    }
  }
  if (status == 0 && checkBatch(smoke ? 20 : 60) != 0) status = 1;

  if (status == 0) {
    std::string label = std::to_string(mib) + "MiB/" + std::to_string(count) + "words";
    benchmark::RegisterBenchmark(("batch/" + label + "/count+missing").c_str(), benchCountAndMissing)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("batch/" + label + "/batch").c_str(), benchBatch)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("batch/" + label + "/tool").c_str(), benchTool)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("batch/" + label + "/tool -s").c_str(), benchToolSuggesting)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("batch/" + std::to_string(mib) + "MiB/tool, one word").c_str(), benchToolOneWord)
        ->Unit(benchmark::kMillisecond)->UseRealTime();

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
