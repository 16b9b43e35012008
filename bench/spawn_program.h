// Starting a program under measurement from a benchmark process.
#pragma once

#include <vector>

// Runs program with args after it (argv[0] is program) in dir (null: this
// process's directory), standard input from input (null: /dev/null) and
// standard output to /dev/null, and waits for it; returns its exit status,
// or -1 when it could not be run or did not exit.  It is started with
// posix_spawn, which shares this process's memory until the exec: fork
// would first copy the page tables of the benchmark process, which holds
// large dictionaries, and that copy would be timed as the program's.
int runSpawned(const char* dir, const char* program, const std::vector<const char*>& args, const char* input);
