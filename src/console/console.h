// The console: words read from standard input, text written to standard
// output, and the end signals.  Standard output is flushed at every line end
// and before every read, so each prompt is on the screen before the program
// waits.  SIGHUP and SIGTERM, once caught, end reading and writing alike:
// the dialogue then ends as at the end of input, and nothing more reaches
// standard output.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

extern bool outputFailed;                      // a write or flush of standard output has failed
extern volatile std::sig_atomic_t endSignal;  // SIGHUP or SIGTERM once one was caught, else 0

// Writes text to standard output as it stands; returns 0, or -1 once output
// has failed or an end signal was caught (nothing is then written).
int writeText(std::string_view text);
// Writes a newline and flushes standard output; returns 0, or -1 as writeText does.
int writeLineEnd();
// Flushes standard output; returns 0, or -1 as writeText does.
int flushOutput();
// Flushes standard output, then reads one word of standard input into
// target, waiting for it as long as no end signal is caught; returns 1, or 0
// at end of input or once an end signal was caught (target is then unchanged).
int readWord(std::string& target);
// Puts the console in its state at start-up (no input buffered, output and
// signal record clear) and stops a reader that went away from killing the
// process, so that write failures come back as errors; returns nothing.
void prepareConsole();
// Makes handler catch SIGHUP and SIGTERM, except a signal that was ignored
// at start (under nohup, say), which stays ignored; interrupted reads are
// not restarted, so that a waiting readWord sees the signal.  The handler
// must set endSignal.  Returns nothing.
void catchEndSignals(void (*handler)(int));
// Holds SIGHUP and SIGTERM back until releaseEndSignals, so that the work in
// between is not cut short; returns nothing.
void holdEndSignals();
// Lets the signals held back by holdEndSignals through again (one that
// arrived meanwhile is caught now); returns nothing.
void releaseEndSignals();
// Ends the process by signal sig with its default action, writing nothing
// more; returns never.
[[noreturn]] void endBySignal(int sig);
