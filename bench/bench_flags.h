// What every Google Benchmark program of the project starts with: the smoke
// switch and the default flags.
#pragma once

// Tells whether E2V_BENCH_SMOKE asks for a short run (set, not empty and
// not "0"); returns the answer.
bool isSmokeRun();

// Tells whether the command line already sets a flag (as "--flag" or
// "--flag=..."); returns the answer.
bool hasFlag(int argc, char** argv, const char* flag);

// Starts Google Benchmark with the benchmarks' defaults (nine rounds of
// every benchmark, interleaved at random, only their aggregates shown; one
// short round when smoke is set), each replaced by the same flag given on
// the command line; returns 0, or 2 after a message for a flag it does not
// know.
int initializeBenchmarks(int argc, char** argv, bool smoke);
