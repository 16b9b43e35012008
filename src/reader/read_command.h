// The reader's command line: english2velorin-read reads Velorin text back,
// splitting every word into the dictionary's units in every way it can be
// split and showing the English terms each unit stands for, for people or
// as JSON Lines for scripts.
#pragma once

// Runs "english2velorin-read [-d FILE] [-a] [-j] [--] [FILE...]", writing the
// words' parses on standard output and messages on standard error; returns
// the exit status: 0 every word parsed, 1 some word did not, 2 an error.
int runReadCommand(int argc, char** argv);
