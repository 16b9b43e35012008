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

// Runs the whole dialogue, from the banner to its end.  A quit ("#q", the
// end of input, or SIGHUP or SIGTERM caught) writes the composed text file
// when one was chosen and says goodbye (nothing more reaches standard output
// once an end signal was caught).  A dictionary that cannot be read (with,
// when there is none, where the installed sample is) and a composed text
// file that cannot be written (with the rescue file that took the text
// instead) are reported on standard error as they happen.  Returns translateDone after a quit;
// translateStartFailed when the dictionary cannot be counted; translateFailed
// when a lookup cannot open or read the dictionary, the composed text file
// cannot be written at a quit, or an allocation fails anywhere (the
// composition is then still written to the chosen file); translateBadMode
// when modeOfOutput[0] holds neither 0 nor 1.
int translate();
// The handler of SIGHUP and SIGTERM: records the signal in endSignal and sets
// scanStopRequested, so that a count or lookup in progress gives up and the
// dialogue ends as at the end of input.
void recordEndSignal(int sig);
// Writes the report for a result of translate to standard output and
// flushes it: for a result below 0 the dictionary error, above 0 the mode
// error, each two lines with no line end after the second; for
// translateDone nothing.  A failed standard input, and a failed standard
// output unless its reader went away, are reported on standard error as
// well.
void reportResult(int result);
// Tells the process exit status for a result of translate: 0 only after a
// quit with standard input and output intact; returns 0 or 1.
int exitStatusFor(int result);
