// The dialogue: banner, start-up questions, the prompt-read-dispatch loop,
// the commands "#q" and "#h", the plain-mode display, and the reports of the
// run's result.
#pragma once

#include <string>

// Result codes of translate.
inline constexpr int translateStartFailed = -2;  // the dictionary could not be counted at start-up
inline constexpr int translateFailed = -1;       // a lookup or the composed text file failed
inline constexpr int translateDone = 0;          // the user quit
inline constexpr int translateBadMode = 1;       // modeOfOutput[0] held neither 0 nor 1

extern std::string entry;      // the last word read from standard input
extern int translateResult;    // what translate returned, kept by main for its report

// Runs the whole dialogue; returns one of the translate result codes.  An
// allocation that fails anywhere in it ends it like a failed lookup: the
// composition is written to the chosen file, and the result is translateFailed.
int translate();
// The handler of SIGHUP and SIGTERM: records the signal and makes a count or
// lookup in progress give up, so that the dialogue ends as at the end of
// input; returns nothing.
void recordEndSignal(int sig);
// Writes the report for a result of translate; returns nothing.
void reportResult(int result);
// Tells the process exit status for a result of translate: 0 only after a
// normal quit with standard output intact; returns 0 or 1.
int exitStatusFor(int result);
