// The tools' progress line on standard error: while a tool reads a large
// dictionary, how far through the file it is, as
// "PROGRAM: FILE: 412 MiB of 1.0 GiB (40%)" (for a file whose size is
// known) or "PROGRAM: FILE: 412 MiB read" (a pipe, a FIFO), rewritten in
// place.  Only when standard error is a terminal, first after about a second
// of reading, a few times a second at most, and erased when the reading
// ends, when a message or a line of standard output on the same terminal
// would meet it, and when the tool is ended by an interrupt, a hangup, a
// termination or a broken pipe.  Each reading of a file (the lookup tool's
// passes, each file of the checker) counts from its own start; a file read
// from a terminal shows none.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Time from the start of a reading to its first progress line.
inline constexpr std::chrono::milliseconds progressDelay{1000};
// Shortest time between two drawings of the line.
inline constexpr std::chrono::milliseconds progressInterval{250};

// The progress state of the program: set up once by enableProgress.
extern bool progressEnabled;  // standard error is a terminal: progress may be shown
extern bool outputOnTerminal;  // standard output is a terminal too: lines written there erase the line first

// Decides once, at start, whether progress is shown (standard error is a
// terminal), and if so catches SIGHUP, SIGINT, SIGPIPE and SIGTERM (those not
// ignored at start) to erase a line on the screen before the signal ends the
// process as it would have.  Returns progressEnabled.
bool enableProgress();
// Starts the progress of reading file (its name as the line shows it) from
// the open descriptor fd, whose size is taken when it is a regular file;
// nothing is shown yet.  Does nothing unless progress is enabled, nor for a
// file that is a terminal.
void startProgress(const char* file, int fd);
// Notes that the reading has reached file offset done, and draws the line
// when the delay and the interval since the last drawing have passed.
// Meant to be called once a block read, not once a token.
void noteProgress(std::uint64_t done);
// Erases the line if it is shown; the next noteProgress draws it again.
void hideProgress();
// Erases the line before a write to standard output when that is a
// terminal too, so that the write starts on a clean row.
void clearProgressForOutput();
// Ends the progress of the current reading, erasing its line.
void endProgress();
// Tells the text of a progress line after "PROGRAM: FILE: " for done bytes
// of a file of total bytes (0: not known); returns the text, e.g.
// "412 MiB of 1.0 GiB (40%)" or "5.3 MiB read".
std::string describeProgress(std::uint64_t done, std::uint64_t total);
