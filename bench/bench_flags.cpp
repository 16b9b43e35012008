/*
 * Joins the defaults missing from the command line with the caller's own arguments and hands
 * Google Benchmark the combined list, while the environment alone decides whether a run is short.
 */
#include "bench_flags.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

bool isSmokeRun() {
  const char* smoke = std::getenv("E2V_BENCH_SMOKE");
  // Any other text counts as yes, even "no" or "00".
  return smoke && *smoke && std::strcmp(smoke, "0") != 0;
}

bool hasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    // Comparing only the flag's length lets "--benchmark_repetitions=3" match
    // "--benchmark_repetitions".
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

int initializeBenchmarks(int argc, char** argv, bool smoke) {
  // Defaults first, so that the same flags given on the command line win.
  std::vector<std::string> flags = {argv[0]};
  if (!hasFlag(argc, argv, "--benchmark_repetitions")) {
    flags.push_back(smoke ? "--benchmark_repetitions=1" : "--benchmark_repetitions=9");
  }
  if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    flags.push_back("--benchmark_enable_random_interleaving=true");
  }
  if (!hasFlag(argc, argv, "--benchmark_display_aggregates_only")) {
    flags.push_back("--benchmark_display_aggregates_only=true");
  }
  if (smoke && !hasFlag(argc, argv, "--benchmark_min_time")) flags.push_back("--benchmark_min_time=0.01");
  for (int i = 1; i < argc; ++i) flags.push_back(argv[i]);
  // Google Benchmark keeps pointers into the arguments: they live to the end.
  static std::vector<std::string> kept;
  kept = std::move(flags);
  static std::vector<char*> args;
  args.clear();
  // These pointers go into the strings of kept, so kept must not change after this loop.
  for (std::string& f : kept) args.push_back(f.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  // Initialize takes out the flags it knows and lowers count, so whatever remains after the
  // program name is unrecognized.
  benchmark::Initialize(&count, args.data());
  return benchmark::ReportUnrecognizedArguments(count, args.data()) ? 2 : 0;
}
