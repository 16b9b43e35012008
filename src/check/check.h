// The dictionary checker: reads a dictionary file once, the way the
// translator's scan reads it, and reports every place where that scan will
// not do what the file's author meant.
//
// Each finding is one line "FILE:LINE: error: MESSAGE" or
// "FILE:LINE: warning: MESSAGE", in file order.  Errors are faults that make
// the translator give wrong answers for whole groups of terms (a missing
// final header "# #end", a section without items, a section with an odd
// number of items, a UTF-8 byte-order mark in front of the first token, a
// "#" read as a header marker where a result belongs, a file that looks
// like UTF-16); warnings mark entries that are never reached or that are
// found in a way the author probably did not intend, terms the dialogue
// takes as commands, and tokens that hold bytes no one can type or see.
// The warnings about terms that hints name come last in a file's report: a
// named term may stand anywhere after its hint, so they are known only at
// the end of the file.
#pragma once

#include <cstdio>

// Outcomes of a check, also the checker's exit statuses.
inline constexpr int checkClean = 0;         // no error (warnings allowed)
inline constexpr int checkHasErrors = 1;     // at least one error was reported
inline constexpr int checkUnreadable = 2;    // a file could not be opened or read
inline constexpr int checkOutputFailed = 2;  // standard output could not be written
inline constexpr int checkBadUsage = 2;      // an unknown option

// Checks the dictionary at path ("-": standard input, named "<stdin>" in
// the findings), writing its findings to out as "PATH:LINE: ..."; returns
// checkClean, checkHasErrors, or checkUnreadable after a message on
// standard error (the findings of an unread file are then incomplete).
int checkDictionaryFile(const char* path, std::FILE* out);

// Runs the checker's command line "[-h|--help] [--version] [--] [FILE...]"
// (no file: "units.dat"), writing help, version or findings to standard
// output and messages to standard error; returns the exit status: the worst
// outcome over the files and the writing of standard output, or
// checkBadUsage after a message for a bad command line.
int runCheckCommand(int argc, char** argv);
