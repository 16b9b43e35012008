// The lookup tool's command line: english2velorin-lookup looks a batch of
// words up in an English2Velorin dictionary for scripts, one line per word,
// exactly as the translator's plain mode would show them in one session;
// also the pairs of a Velorin result, and suggestions for words that are
// not found.
#pragma once

// Runs "english2velorin-lookup [-d FILE] [-r] [-s] [--] [WORD...]", writing
// the lines on standard output and messages on standard error; returns the
// exit status: 0 every word found, 1 some word not, 2 an error.
int runLookupCommand(int argc, char** argv);
