// The programs' command line and standard streams, in one form for all
// three: options as the GNU tools take them (short ones bundled, "-dFILE",
// "--name=VALUE", "--" ending the options, "-" an operand), the answers to
// --help and --version, every message on standard error as
// "PROGRAM: FILE: REASON", and standard descriptors that are always open.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

// The exit status of a tool that could not do its work: a bad command line,
// a file it cannot read, standard output it cannot write.
inline constexpr int toolFailed = 2;

extern const char* programName;  // the running tool's name, first in each of its messages

// One option a tool takes.
struct OptionDef {
  char shortName;         // the letter after "-", or 0 for none
  const char* longName;   // the name after "--", or null for none
  const char* valueName;  // what its value is ("a file name"), or null when it takes none
};

// Where the reading of a command line stands.
struct OptionReader {
  int argc = 0;
  char** argv = nullptr;
  int at = 1;                 // the next argument
  const char* bundle = nullptr;  // the rest of a bundle of short options being read
  bool ended = false;         // "--" was read: every later argument is an operand
};

// Results of readOption besides an option's index.
inline constexpr int optionOperand = -1;  // value holds an operand
inline constexpr int optionsDone = -2;    // every argument has been read
inline constexpr int optionRefused = -3;  // an unknown option or a missing value, already reported

// Reads the next option or operand of r's command line among the count
// known options; returns the option's index (value: its value, for one
// that takes it), optionOperand (value: the operand), optionsDone, or
// optionRefused after refuseCommandLine said why.
int readOption(OptionReader& r, const OptionDef* known, std::size_t count, const char*& value);

// Writes "PROGRAM: MESSAGE" and a line pointing to --help on standard error;
// returns toolFailed.
int refuseCommandLine(const char* message);
// Writes "PROGRAM: FILE: DOING: REASON" on standard error in one write, the
// file's name byte for byte (a zero byte included) and the reason told by
// failure (an errno; EIO when 0), on a row of its own when the progress
// line was shown; returns toolFailed.
int report(std::string_view file, const char* doing, int failure);
// Bits of openStandardStreams' result: the descriptor was closed at start.
inline constexpr int standardInputClosed = 1;
inline constexpr int standardOutputClosed = 2;
inline constexpr int standardErrorClosed = 4;

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes its place (and is written as
// standard output, say); returns the bits of those that were closed.
int openStandardStreams();
// Writes "PROGRAM VERSION" on standard output.
void writeVersion();
// Flushes standard output; returns 0, or toolFailed after reporting that it
// cannot be written (also when it was closed at start).
int finishStandardOutput();
