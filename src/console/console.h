// The console: words read from standard input, text written to standard
// output.  Standard output is flushed at every line end and before every
// read, so each prompt is on the screen before the program waits.
#pragma once

#include <string>
#include <string_view>

extern bool outputFailed;  // a write or flush of standard output has failed

// Writes text to standard output as it stands; returns 0, or -1 once output has failed.
int writeText(std::string_view text);
// Writes a newline and flushes standard output; returns 0, or -1 once output has failed.
int writeLineEnd();
// Flushes standard output; returns 0, or -1 once output has failed.
int flushOutput();
// Flushes standard output, then reads one word of standard input into target;
// returns 1, or 0 at end of input (target is then unchanged).
int readWord(std::string& target);
// Stops a reader that went away from killing the process, so that write
// failures come back as errors; returns nothing.
void prepareConsole();
