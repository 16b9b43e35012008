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

#include <signal.h>

extern bool outputFailed;                      // a write or flush of standard output has failed
extern int outputError;                        // errno of that first failure, or 0
extern int inputError;                         // errno of a failed read of standard input, or 0
extern volatile std::sig_atomic_t endSignal;  // SIGHUP or SIGTERM once one was caught, else 0

// Writes text to standard output as it stands, unless output has failed or
// an end signal was caught; a failed write sets outputFailed.
void writeText(std::string_view text);
// Writes a newline and flushes standard output, on the same terms as writeText.
void writeLineEnd();
// Flushes standard output, on the same terms as writeText; a failed flush
// sets outputFailed.
void flushOutput();
// Flushes standard output, then reads one word of standard input into
// target, waiting for it as long as no end signal is caught; returns 1, or 0
// at end of input, once an end signal was caught, or when standard input
// fails (inputError then tells why); target is then unchanged.
int readWord(std::string& target);
// Puts the console in its state at start-up (no input or output buffered,
// output and signal record clear) and ignores SIGPIPE, so that writing to
// a reader that went away fails (and sets outputFailed) instead of killing
// the process.
void prepareConsole();
// Returns the set of the end signals, SIGHUP and SIGTERM, for readers of
// files that must give way to them as standard input does.
const sigset_t* listEndSignals();
// Gives signal sig the action handler (a routine, SIG_DFL or SIG_IGN), with
// no other signal blocked while it runs and interrupted reads not restarted.
void setSignalAction(int sig, void (*handler)(int));
// Makes handler catch SIGHUP and SIGTERM, except a signal that was ignored
// at start (under nohup, say), which stays ignored; interrupted reads are
// not restarted, so that a waiting readWord sees the signal.  The handler
// must set endSignal.
void catchEndSignals(void (*handler)(int));
// Holds SIGHUP and SIGTERM back until releaseEndSignals, so that the work in
// between is not cut short.  Holds do not nest.
void holdEndSignals();
// Lets the signals held back by holdEndSignals through again; one that
// arrived meanwhile is caught now.
void releaseEndSignals();
// Ends the process by signal sig with its default action, writing nothing
// more (what standard output still buffers is dropped); does not return.
[[noreturn]] void endBySignal(int sig);
