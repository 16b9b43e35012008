// e2v-lookup-bench: the dictionary lookup against the floor, a bare read()
// loop over the same file that does nothing with the bytes, and beside them
// for information the plain ">>" reference lookup, on generated
// dictionaries of 1, 16 and 256 MiB (a missing term and a term in the middle
// of the file), and a lookup on the shipped dictionary against the floor of
// opening, reading and closing it; and on dictionaries of 64 MiB in the
// shapes that are hardest for a block scanner (long tokens, one huge token,
// every token a candidate, a header every third token, near misses of a
// short and of a long entry).  The headline figure is the lookup's time
// over the floor's.  E2V_BENCH_SHAPES=N gives the shapes N MiB, 0 leaves
// them out; E2V_BENCH_KERNELS="avx2,avx512" times the lookup with each of
// those scan kernels this processor has, side by side in one run.
//
// The dictionaries are generated into a fresh directory under $TMPDIR (or
// /tmp) at start and removed at the end; $E2V_BENCH_DIR names another
// directory.  Every benchmark runs nine rounds, interleaved at random with
// the rounds of the others, and reports medians; a "--benchmark_..." flag
// on the command line overrides these defaults.
// E2V_BENCH_SIZES="1,16" picks other sizes in MiB ("none": only the
// shipped dictionary).  With E2V_BENCH_SMOKE=1 only the 1 MiB dictionary and the shipped one are
// measured, once each and briefly: a pass of a few seconds that shows the
// program still builds and runs, not a measurement.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench_flags.h"
#include "scan/dictionary.h"
#include "scan/scan_kernel.h"
#include "scan/token_reader.h"
#include "dictionary_generator.h"
#include "e2e.h"
#include "scan/reference_scan.h"

namespace {

// One dictionary file under measurement.
struct BenchDictionary {
  std::string label;          // "1MiB", "shipped", ...
  std::string path;
  std::uint64_t bytes = 0;
  std::int64_t tokens = 0;    // the count taken at start-up: every scan's bound
  bool generated = false;     // removed again at the end
};

// One term to look up in a dictionary, with the outcome the lookup must give.
struct BenchTerm {
  std::string name;           // "missing", "middle", ...
  std::string term;
  int outcome = lookupNotFound;
  std::string result;         // the result token, when found
  std::string category;       // the category, when found
  std::uint64_t bytesBefore = 0;  // bytes the scan must read to reach its end
};

// The block buffer of the floor's read loop, as large as the lookup's block
// and page-aligned like it: the kernel copies into a destination that sits
// a little past the source's offset within a page several times slower.
char* rawBuffer = nullptr;

// The floor: opens path, reads it as the lookup does (whole blocks of the
// lookup's size at offsets that are multiples of it, into one page-aligned
// buffer) until limit bytes or the end, and closes it, doing nothing with
// the bytes; returns the bytes read, or 0 when it cannot be opened.
std::uint64_t readBare(const char* path, std::uint64_t limit) {
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return 0;
  std::uint64_t total = 0;
  ssize_t got;
  while (total < limit && (got = ::read(fd, rawBuffer, tokenBlockSize)) > 0) total += static_cast<std::uint64_t>(got);
  ::close(fd);
  return total;
}

// The kernels the lookup is timed with: the one in use, or those named in
// $E2V_BENCH_KERNELS ("avx2,avx512", say) that this processor supports.
std::vector<int> benchKernels;

// Sets the rate counter of a scan, for every benchmark alike (a CSV output
// wants the same counters in every run); returns nothing.
void setRate(benchmark::State& state, std::uint64_t bytes) {
  state.counters["GB"] = benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e9,
                                            benchmark::Counter::kIsRate);
}

// Tells whether a lookup's outcome, result and category are the expected
// ones; returns the answer.
bool isExpected(const BenchTerm& t, int outcome, const std::string& result, const std::string& cat) {
  if (outcome != t.outcome) return false;
  if (outcome == lookupNotFound) return cat == notFoundCategory;
  return result == t.result && cat == t.category;
}

// Times the floor over the bytes the scan for t must read.
void benchRead(benchmark::State& state, const BenchDictionary* d, const BenchTerm* t) {
  std::uint64_t limit = t ? t->bytesBefore : UINT64_MAX;
  for (auto _ : state) benchmark::DoNotOptimize(readBare(d->path.c_str(), limit));
  setRate(state, t ? t->bytesBefore : d->bytes);
}

// Times the program's lookup of t in d with the given scan kernel.
void benchLookup(benchmark::State& state, const BenchDictionary* d, const BenchTerm* t, int kernel) {
  // Rounds of other benchmarks, with other kernels, run in between.
  if (useScanKernel(kernel) != kernel) {
    state.SkipWithError("this processor lacks the kernel");
    return;
  }
  tokenCount = d->tokens;
  int outcome = lookupFailed;
  for (auto _ : state) {
    outcome = lookUpEntry(d->path.c_str(), t->term);
    closeDictionary();
  }
  if (!isExpected(*t, outcome, token, category)) state.SkipWithError("the lookup gave another outcome");
  setRate(state, t->bytesBefore);
}

// Times the ">>" reference lookup of t in d.
void benchReference(benchmark::State& state, const BenchDictionary* d, const BenchTerm* t) {
  RefDictionary ref;
  ref.tokenCount = d->tokens;
  int outcome = lookupFailed;
  // The file's count is known: only the one ">>" pass is timed.
  for (auto _ : state) outcome = referenceScan(d->path.c_str(), t->term, ref, d->tokens);
  if (!isExpected(*t, outcome, ref.token, ref.category)) state.SkipWithError("the reference gave another outcome");
  setRate(state, t->bytesBefore);
}

// Names the lookup benchmark of base with a kernel: base/lookup, and the
// kernel's name after it when more than one kernel is timed; returns it.
std::string lookupName(const std::string& base, int kernel) {
  return base + "/lookup" + (benchKernels.size() > 1 ? std::string("-") + describeScanKernel(kernel) : "");
}

// The display reporter.  Rounds of different benchmarks are interleaved,
// so the runs are kept until the end; then the ratios are added to each
// lookup's median as counters, the runs are shown in the order the
// benchmarks were registered, and a summary table of medians follows.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Turns colours on or off; returns nothing.
  void setColor(bool on) { output_options_ = on ? OO_ColorTabular : OO_Tabular; }

  // Keeps a batch of runs and notes their medians; returns nothing.
  void ReportRuns(const std::vector<Run>& runs) override {
    batches_.push_back(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        continue;
      }
      if (!isMedian(run)) continue;
      medians_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      std::fprintf(stderr, "done: %s\n", run.run_name.function_name.c_str());
    }
  }

  // Shows every run with the ratios added, then the summary; returns nothing.
  void Finalize() override {
    std::stable_sort(batches_.begin(), batches_.end(), [](const std::vector<Run>& x, const std::vector<Run>& y) {
      return familyOf(x) < familyOf(y);
    });
    for (std::vector<Run>& batch : batches_) {
      for (Run& run : batch) addRatios(run);
      ConsoleReporter::ReportRuns(batch);
    }
    writeSummary();
    ConsoleReporter::Finalize();
  }

  // Writes the summary table of medians; returns nothing.
  void writeSummary() {
    std::ostream& out = GetOutputStream();
    out << "\nMedians, real time.  a = lookup, with the scan kernel named; floor = bare read() of the same bytes\n"
           "(256 KiB blocks at offsets that are multiples of 256 KiB into one page-aligned buffer, as the lookup\n"
           "reads, nothing done with them); b = the \">>\" reference, for information.  a/floor: lower is better,\n"
           "1.00 is the read itself.\n\n";
    out << "| dictionary | term | kernel | a/floor | a GB/s | floor GB/s | b GB/s | b/floor |\n";
    out << "|---|---|---|---:|---:|---:|---:|---:|\n";
    for (const Row& row : rows_) {
      if (row.shipped) continue;
      double b = medianOf(row.base + "/reference");
      double c = medianOf(row.base + "/read");
      for (int kernel : benchKernels) {
        double a = medianOf(lookupName(row.base, kernel));
        if (a <= 0 && b <= 0 && c <= 0) continue;
        out << "| " << row.dictionary << " | " << row.term << " | " << describeScanKernel(kernel) << " | "
            << ratio(a, c) << " | " << rate(row.bytes, a) << " | " << rate(row.bytes, c) << " | "
            << rate(row.bytes, b) << " | " << ratio(b, c) << " |\n";
      }
    }
    double floor = medianOf("shipped/floor");
    if (floor <= 0) return;
    out << "\n| shipped dictionary | term | kernel | a/floor | a µs | floor µs | b µs | b/floor |\n";
    out << "|---|---|---|---:|---:|---:|---:|---:|\n";
    for (const Row& row : rows_) {
      if (!row.shipped) continue;
      double b = medianOf(row.base + "/reference");
      for (int kernel : benchKernels) {
        double a = medianOf(lookupName(row.base, kernel));
        if (a <= 0 && b <= 0) continue;
        out << "| " << row.dictionary << " | " << row.term << " | " << describeScanKernel(kernel) << " | "
            << ratio(a, floor) << " | " << micros(a) << " | " << micros(floor) << " | " << micros(b) << " | "
            << ratio(b, floor) << " |\n";
      }
    }
    out << std::flush;
  }

  // Notes a group of benchmarks for the summary; returns nothing.
  void addRow(const std::string& base, const std::string& dictionary, const std::string& term,
              std::uint64_t bytes, bool shipped) {
    rows_.push_back(Row{base, dictionary, term, bytes, shipped});
  }

 private:
  struct Row {
    std::string base;        // the benchmarks' common name
    std::string dictionary;  // shown in the table
    std::string term;        // shown in the table
    std::uint64_t bytes;     // bytes the scan reads
    bool shipped;            // the shipped dictionary's table
  };

  // Tells the registration order of a batch's benchmark; returns it.
  static std::int64_t familyOf(const std::vector<Run>& batch) {
    return batch.empty() ? 0 : batch.front().family_index;
  }

  // Adds to a lookup's median its time over the floor's, a/floor; returns nothing.
  void addRatios(Run& run) const {
    if (run.error_occurred || !isMedian(run)) return;
    const std::string& name = run.run_name.function_name;
    std::size_t mark = name.rfind("/lookup");
    if (mark == std::string::npos) return;
    std::string base = name.substr(0, mark);
    double floor = medianOf(name.rfind("shipped/", 0) == 0 ? "shipped/floor" : base + "/read");
    if (floor > 0) run.counters["a/floor"] = medianOf(name) / floor;
  }

  // Tells whether a run is the median of its rounds, or the only round;
  // returns the answer.
  static bool isMedian(const Run& run) {
    if (run.run_type == Run::RT_Aggregate) return run.aggregate_name == "median";
    return run.repetitions <= 1;
  }

  // Tells the median seconds of a benchmark already reported; returns 0 when unknown.
  double medianOf(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? 0 : it->second;
  }

  // Formats bytes per second in GB/s; returns the text.
  static std::string rate(std::uint64_t bytes, double seconds) {
    if (seconds <= 0) return "-";
    return format("%.3f", static_cast<double>(bytes) / seconds / 1e9);
  }
  // Formats a ratio of two times; returns the text.
  static std::string ratio(double top, double bottom) {
    if (top <= 0 || bottom <= 0) return "-";
    return format("%.2f", top / bottom);
  }
  // Formats seconds in microseconds; returns the text.
  static std::string micros(double seconds) {
    if (seconds <= 0) return "-";
    return format("%.2f", seconds * 1e6);
  }
  // Formats one number; returns the text.
  static std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
  }

  std::vector<std::vector<Run>> batches_;
  std::map<std::string, double> medians_;
  std::vector<Row> rows_;
};

// Generates a dictionary of the given size under dir; returns 0, or -1 on failure.
int prepareGenerated(const std::string& dir, std::uint64_t mib, BenchDictionary& d, std::vector<BenchTerm>& terms) {
  d.label = std::to_string(mib) + "MiB";
  d.path = dir + "/units-" + d.label + ".dat";
  d.generated = true;
  GeneratedDictionary info;
  if (generateDictionaryFile(d.path.c_str(), mib << 20, mib, info) != 0) return -1;
  d.bytes = info.bytes;
  tokenCount = 0;
  if (countTokens(d.path.c_str()) != 0) return -1;
  d.tokens = tokenCount;
  if (static_cast<std::uint64_t>(d.tokens) != info.tokens) {
    std::fprintf(stderr, "e2v-lookup-bench: %s: counted %lld tokens, generated %llu\n", d.path.c_str(),
                 static_cast<long long>(d.tokens), static_cast<unsigned long long>(info.tokens));
    return -1;
  }
  BenchTerm missing;
  missing.name = "missing";
  missing.term = info.missingTerm;
  missing.outcome = lookupNotFound;
  missing.bytesBefore = info.bytes;
  BenchTerm middle;
  middle.name = "middle";
  middle.term = info.middleTerm;
  middle.outcome = lookupFound;
  middle.result = info.middleResult;
  middle.category = info.middleCategory;
  middle.bytesBefore = info.middleOffset + info.middleTerm.size() + 1 + info.middleResult.size();
  terms = {missing, middle};
  return 0;
}

// Prepares the shipped dictionary and three terms in it, their outcomes
// taken from the reference lookup; returns 0, or -1 on failure.
int prepareShipped(BenchDictionary& d, std::vector<BenchTerm>& terms) {
  d.label = "shipped";
  d.path = E2V_SHIPPED_DICTIONARY;
  std::string bytes;
  if (readWholeFile(d.path.c_str(), bytes) != 0) return -1;
  d.bytes = bytes.size();
  RefDictionary ref;
  if (referenceCountTokens(d.path.c_str(), ref) != 0) return -1;
  d.tokens = ref.tokenCount;
  std::vector<std::string> all = dictionaryTerms(bytes);
  if (all.empty()) return -1;
  std::string absent = all[all.size() / 2] + "qx";
  while (bytes.find(absent) != std::string::npos) absent += "q";
  const std::pair<const char*, std::string> picks[] = {
      {"first", all.front()}, {"middle", all[all.size() / 2]}, {"missing", absent}};
  terms.clear();
  for (const auto& [name, term] : picks) {
    BenchTerm t;
    t.name = name;
    t.term = term;
    t.outcome = referenceLookUp(d.path.c_str(), term, ref);
    t.result = ref.token;
    t.category = ref.category;
    std::size_t at = bytes.find(term);
    t.bytesBefore = t.outcome == lookupNotFound || at == std::string::npos ? bytes.size() : at;
    terms.push_back(t);
  }
  return 0;
}

// The dictionary shapes that once made the lookup slower than the plain scan.
const char* const shapeNames[] = {"long-tokens", "huge-token", "all-candidates", "headers", "near-misses",
                                  "long-entry"};

// Writes the dictionary of the named shape, about bytes long, to path and
// fills in the term to look up and what the lookup must give; returns 0, or
// -1 on failure.
int writeShape(const std::string& name, const std::string& path, std::uint64_t bytes, BenchTerm& t) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return -1;
  std::uint64_t state = 20261222;
  auto next = [&state]() {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  auto letters = [&next](std::size_t n) {
    std::string w(n, 'a');
    for (char& c : w) c = static_cast<char>('a' + next() % 26);
    return w;
  };
  std::string out;
  std::uint64_t written = 0;
  auto put = [&](const std::string& text) {
    out += text;
    if (out.size() >= (1u << 20)) {
      written += std::fwrite(out.data(), 1, out.size(), file);
      out.clear();
    }
  };
  t.name = name;
  t.outcome = lookupNotFound;
  t.term = "zzz";
  if (name == "long-tokens") {
    // Tokens of 100 KiB to 1 MiB, cut from one long run of letters.
    const std::string run = letters(1u << 20);
    put("# cat\n");
    while (written + out.size() < bytes) {
      std::size_t n = (100u << 10) + next() % ((1u << 20) - (100u << 10));
      put(run.substr(next() % (run.size() - n + 1), n) + "\n");
    }
  } else if (name == "huge-token") {
    put("# n dog kel ");
    put(std::string(bytes, 'h'));
    put(" cat ka\n");
  } else if (name == "all-candidates") {
    // Every token has the entry's first, last and middle byte in place.
    t.term = "abxab";
    put("# n\n");
    while (written + out.size() < bytes) put("ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab ab\n");
  } else if (name == "headers") {
    while (written + out.size() < bytes) put("# c a # c a # c a # c a # c a # c a # c a # c a\n");
  } else if (name == "near-misses" || name == "long-entry") {
    // Every token is the entry with one byte changed: in its middle, or for
    // the long entry somewhere past its 63rd byte.
    const bool longEntry = name == "long-entry";
    t.term = longEntry ? letters(100) : "kalimero";
    put("# n\n");
    while (written + out.size() < bytes) {
      std::string w = t.term;
      std::size_t at = longEntry ? 63 + next() % 36 : 1 + next() % (w.size() - 2);
      w[at] = w[at] == 'q' ? 'w' : 'q';
      put(w + (next() % 8 == 0 ? "\n" : " "));
    }
  } else {
    std::fclose(file);
    return -1;
  }
  put("\n# #end\n");
  written += std::fwrite(out.data(), 1, out.size(), file);
  if (std::fclose(file) != 0) return -1;
  t.bytesBefore = written;
  return 0;
}

// Writes the shape dictionaries of the given size under dir; returns 0, or -1 on failure.
int prepareShapes(const std::string& dir, std::uint64_t mib, std::vector<BenchDictionary>& dictionaries,
                  std::vector<std::vector<BenchTerm>>& termsOf) {
  for (const char* name : shapeNames) {
    BenchDictionary d;
    d.label = std::string(name) + "-" + std::to_string(mib) + "MiB";
    d.path = dir + "/units-" + d.label + ".dat";
    d.generated = true;
    BenchTerm t;
    std::fprintf(stderr, "generating the %s dictionary\n", d.label.c_str());
    if (writeShape(name, d.path, mib << 20, t) != 0) return -1;
    d.bytes = t.bytesBefore;
    RefDictionary ref;
    if (referenceCountTokens(d.path.c_str(), ref) != 0) return -1;
    d.tokens = ref.tokenCount;
    dictionaries.push_back(d);
    termsOf.push_back({t});
  }
  return 0;
}

// Reads a list of sizes in MiB such as "1,16,256"; returns them (none for
// an empty list or "none").
std::vector<std::uint64_t> parseSizes(const char* list) {
  std::vector<std::uint64_t> sizes;
  const char* p = list;
  while (*p) {
    char* end = nullptr;
    unsigned long long mib = std::strtoull(p, &end, 10);
    if (end == p) break;
    if (mib > 0) sizes.push_back(mib);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

// Registers the lookup of t in d once for every kernel of benchKernels, in
// the given unit, named as lookupName names them; returns nothing.
void registerLookups(const std::string& base, const BenchDictionary* d, const BenchTerm* t, benchmark::TimeUnit unit) {
  for (int kernel : benchKernels)
    benchmark::RegisterBenchmark(lookupName(base, kernel).c_str(), benchLookup, d, t, kernel)->Unit(unit)->UseRealTime();
}

// Registers the timings of one term of a dictionary in milliseconds, named
// base/read (the floor), base/reference and the lookups; returns nothing.
void registerThreeWays(const std::string& base, const BenchDictionary* d, const BenchTerm* t) {
  benchmark::RegisterBenchmark((base + "/read").c_str(), benchRead, d, t)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark((base + "/reference").c_str(), benchReference, d, t)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  registerLookups(base, d, t, benchmark::kMillisecond);
}

// Reads $E2V_BENCH_KERNELS into benchKernels: the kernels it names that
// this processor has, or the one in use when it is not set; returns 0, or
// -1 after saying which name is unknown.
int chooseKernels() {
  const int inUse = scanKernelInUse();
  const char* list = std::getenv("E2V_BENCH_KERNELS");
  if (!list || !*list) {
    benchKernels = {inUse};
    return 0;
  }
  for (std::string names = list; !names.empty();) {
    std::string name = names.substr(0, names.find(','));
    names.erase(0, name.size() + 1);
    int kernel = -1;
    for (int k = scanPortable; k <= scanAvx512; ++k)
      if (name == describeScanKernel(k)) kernel = k;
    if (kernel < 0) {
      std::fprintf(stderr, "e2v-lookup-bench: E2V_BENCH_KERNELS: no kernel \"%s\"\n", name.c_str());
      return -1;
    }
    if (useScanKernel(kernel) == kernel) {
      benchKernels.push_back(kernel);
    } else {
      std::fprintf(stderr, "e2v-lookup-bench: this processor lacks the %s kernel; left out\n", name.c_str());
    }
  }
  useScanKernel(inUse);
  return benchKernels.empty() ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = isSmokeRun();
  rawBuffer = static_cast<char*>(::operator new(tokenBlockSize, std::align_val_t{tokenCarrySize}));

  std::string dir;
  Sandbox ownDir;  // the directory made here when none is given
  if (const char* given = std::getenv("E2V_BENCH_DIR"); given && *given) {
    dir = given;
  } else {
    ownDir = makeSandbox();
    if (ownDir.dir.empty()) {
      std::perror("e2v-lookup-bench: cannot make a temporary directory");
      return 1;
    }
    dir = ownDir.dir;
  }

  std::vector<std::uint64_t> sizes = smoke ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{1, 16, 256};
  if (const char* list = std::getenv("E2V_BENCH_SIZES"); list) sizes = parseSizes(list);
  std::uint64_t shapeMib = smoke ? 0 : 64;
  if (const char* given = std::getenv("E2V_BENCH_SHAPES"); given) shapeMib = std::strtoull(given, nullptr, 10);
  // Kept alive for the whole run: the benchmarks hold pointers into them.
  std::vector<BenchDictionary> dictionaries(sizes.size() + 1);
  std::vector<std::vector<BenchTerm>> termsOf(sizes.size() + 1);
  std::vector<BenchDictionary> shapes;
  std::vector<std::vector<BenchTerm>> shapeTerms;
  shapes.reserve(std::size(shapeNames));
  shapeTerms.reserve(std::size(shapeNames));
  RatioReporter reporter;
  int status = chooseKernels() == 0 ? 0 : 1;

  for (std::size_t i = 0; i < sizes.size() && status == 0; ++i) {
    std::fprintf(stderr, "generating %llu MiB dictionary in %s\n", static_cast<unsigned long long>(sizes[i]),
                 dir.c_str());
    if (prepareGenerated(dir, sizes[i], dictionaries[i], termsOf[i]) != 0) status = 1;
  }
  if (status == 0 && shapeMib > 0 && prepareShapes(dir, shapeMib, shapes, shapeTerms) != 0) {
    std::fprintf(stderr, "e2v-lookup-bench: cannot write the shape dictionaries\n");
    status = 1;
  }
  if (status == 0 && prepareShipped(dictionaries.back(), termsOf.back()) != 0) {
    std::fprintf(stderr, "e2v-lookup-bench: cannot read %s\n", E2V_SHIPPED_DICTIONARY);
    status = 1;
  }

  if (status == 0) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const BenchDictionary* d = &dictionaries[i];
      for (const BenchTerm& t : termsOf[i]) {
        std::string base = "scan/" + d->label + "/" + t.name;
        registerThreeWays(base, d, &t);
        reporter.addRow(base, d->label, t.name + " (" + t.term + ")", t.bytesBefore, false);
      }
    }
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const BenchDictionary* d = &shapes[i];
      const BenchTerm& t = shapeTerms[i].front();
      std::string base = "shape/" + d->label;
      // The floor as well: on some shapes the reference itself comes close to it.
      registerThreeWays(base, d, &t);
      reporter.addRow(base, d->label, t.term.size() > 12 ? "missing (100 bytes)" : "missing (" + t.term + ")",
                      t.bytesBefore, false);
    }
    const BenchDictionary* shipped = &dictionaries.back();
    benchmark::RegisterBenchmark("shipped/floor", benchRead, shipped, nullptr)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    for (const BenchTerm& t : termsOf.back()) {
      std::string base = "shipped/" + t.name;
      benchmark::RegisterBenchmark((base + "/reference").c_str(), benchReference, shipped, &t)
          ->Unit(benchmark::kMicrosecond)->UseRealTime();
      registerLookups(base, shipped, &t, benchmark::kMicrosecond);
      reporter.addRow(base, "data/units.dat", t.name + " (" + t.term + ")", t.bytesBefore, true);
    }

    const int flagged = initializeBenchmarks(argc, argv, smoke);
    reporter.setColor(::isatty(STDOUT_FILENO) && !hasFlag(argc, argv, "--benchmark_color=false"));
    if (flagged != 0) {
      status = flagged;
    } else {
      benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
  }

  for (const BenchDictionary& d : dictionaries) {
    if (d.generated) std::remove(d.path.c_str());
  }
  for (const BenchDictionary& d : shapes) std::remove(d.path.c_str());
  removeSandbox(ownDir);
  ::operator delete(rawBuffer, std::align_val_t{tokenCarrySize});
  return status;
}
