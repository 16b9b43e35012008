// End-to-end runner: starts the real english2velorin executable (or another
// program: the checker, the lookup tool, a formatter) in a fresh temporary
// directory, types a session on its standard input and captures everything
// it writes, with a timeout so that a hanging program fails the test instead
// of stalling the run.  Standard streams can also be closed, full, read
// by a reader that goes away, or a pseudo-terminal; the child can start with a signal ignored or a
// limit on its address space, be sent a signal mid-run, and its peak memory
// and ending signal are reported.  Also holds the program's fixed console
// texts, so that expected output is built from named pieces, and bytes given
// as repeated pieces, so that files and sessions of many MiB are written
// without spelling them out.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/types.h>

// ---- the sandbox directory -------------------------------------------------

// A fresh temporary directory that is removed again by removeSandbox.
struct Sandbox {
  std::string dir;  // absolute path, empty if it could not be made
};

// Makes a fresh directory under base (empty: $TMPDIR, else /tmp); returns
// the sandbox (dir empty on failure).
Sandbox makeSandbox(const std::string& base = "");
// Removes the sandbox directory and everything in it.
void removeSandbox(Sandbox& box);
// Tells the path of name inside the sandbox; returns the path.
std::string pathIn(const Sandbox& box, const std::string& name);
// Writes bytes to the file name in the sandbox, replacing it; returns 0, or -1 on failure.
int writeFileIn(const Sandbox& box, const std::string& name, const std::string& bytes);
// Makes the directory name in the sandbox; returns 0, or -1 on failure.
int makeDirectoryIn(const Sandbox& box, const std::string& name);
// Removes the file name from the sandbox; returns 0, or -1 if it was not removed.
int removeFileIn(const Sandbox& box, const std::string& name);
// Reads every regular file directly in the sandbox except "units.dat";
// returns a map from file name to its bytes.
std::map<std::string, std::string> readFilesIn(const Sandbox& box);

// How "units.dat" is prepared for a run.
enum class DictionaryKind { file, missing, directory, fifo };
struct DictionarySetup {
  DictionaryKind kind = DictionaryKind::file;
  std::string bytes;  // contents when kind is file
};
// Tells a setup writing bytes as "units.dat"; returns the setup.
DictionarySetup dictionaryOf(const std::string& bytes);
// Tells a setup with no "units.dat" at all; returns the setup.
DictionarySetup noDictionary();
// Tells a setup where "units.dat" is a directory; returns the setup.
DictionarySetup dictionaryDirectory();
// Tells a setup where "units.dat" is a FIFO that no one writes; returns the setup.
DictionarySetup dictionaryFifo();
// Puts "units.dat" into the sandbox as the setup says; returns 0, or -1 on failure.
int prepareDictionary(const Sandbox& box, const DictionarySetup& setup);

// A sandbox that removes itself at the end of its scope, so that a test
// that stops at a failed assertion leaves nothing behind.
struct ScopedSandbox {
  Sandbox box = makeSandbox();
  ~ScopedSandbox() { removeSandbox(box); }
};

// Mounts a tmpfs of 64 KiB on the directory at (a name in the sandbox),
// made here (the caller unmounts it); returns "" on success, else why it
// could not (only root can mount one).
std::string mountSmallFileSystem(const Sandbox& box, const std::string& at = "full");
// Makes the file system mounted on at in the sandbox read-only, for root
// as for anyone; returns "" on success, else why it could not.
std::string makeReadOnly(const Sandbox& box, const std::string& at);
// Reads a whole file; returns its bytes ("" if it cannot be read).
std::string readFileBytes(const std::string& path);
// Tells whether process pid holds open a file whose path, as
// /proc/PID/fd names it, matches; returns the answer.
bool holdsOpenFile(pid_t pid, const std::function<bool(const std::string&)>& matches);
// Writes bytes to the descriptor in full, in writes of the sizes given
// (cycled); returns false when the reader went away first.
bool writeInPieces(int fd, const std::string& bytes, const std::vector<std::size_t>& pieces);

// ---- large bytes as pieces -------------------------------------------------

// A text repeated some number of times; a list of them stands for bytes too
// large to write out in a test.
struct Piece {
  std::string text;
  std::size_t times = 1;
};
using Pieces = std::vector<Piece>;

// Tells a piece of n bytes c; returns it.
Piece repeated(char c, std::size_t n);
// Joins the pieces into one string; returns it.
std::string joinPieces(const Pieces& pieces);
// Writes the pieces to the file name in the sandbox block by block, never
// holding them whole, replacing the file; returns 0, or -1 on failure.
int writePiecesIn(const Sandbox& box, const std::string& name, const Pieces& pieces);
// Tells whether this build runs under AddressSanitizer, whose shadow memory
// and quarantine of freed blocks make resident memory no measure of a
// program's own; returns the answer.
constexpr bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}
// Compares two byte strings too large to print; returns "" when equal, else
// their sizes and the first place where they part.
std::string firstDifference(const std::string& actual, const std::string& expected);

// ---- running the program ---------------------------------------------------

// What one run produced.
struct RunResult {
  int exitStatus = -1;       // the exit status, or -1 if the process did not exit normally
  int termSignal = 0;        // the signal that ended the process, or 0
  bool timedOut = false;     // killed after the time limit
  bool tooMuchOutput = false;  // killed after writing more than the output limit
  bool hookMissed = false;   // the output never showed the prompt count the hook waited for
  long peakRssKiB = 0;       // the child's peak resident memory, as wait4 reports it
  std::string out;           // all of standard output (a quitting reader: what it took)
  std::string err;           // all of standard error
  std::string screen;        // all the terminal showed, when the plan gave one
};

// Where the program's standard input comes from: the runner's pipe,
// /dev/null, nothing (the descriptor is closed), or a directory, which
// opens but cannot be read.
enum class InputKind { pipe, devNull, closed, directory };
// Where the program's standard output goes: the runner's pipe, /dev/full,
// nowhere (the descriptor is closed), or a pipe whose reader takes
// readerBytes bytes and then closes it.  With a quitting reader, input is
// typed only after the reader has gone away.
enum class OutputKind { pipe, devFull, closed, quittingReader };
// Which of the program's standard streams go to a pseudo-terminal (80
// columns, output processing and echo off, so that the runner reads exactly
// the program's bytes into the result's screen) instead of the plan's pipes:
// none, standard error, or standard error and standard output.
enum class TerminalKind { none, standardError, standardErrorAndOutput };

// One run: input is written to the program's standard input in full, then
// the pipe is closed.  If hookAfter > 0, only input is written first; once
// standard output (with markerOnScreen, the terminal) holds hookAfter
// occurrences of marker (the program then waits for its next word), hook
// and watch are called, signalAtHook is sent, and restInput written.
struct RunPlan {
  std::string input;
  InputKind inputKind = InputKind::pipe;
  OutputKind outputKind = OutputKind::pipe;
  TerminalKind terminal = TerminalKind::none;
  std::size_t readerBytes = 0;  // with OutputKind::quittingReader: bytes taken before it goes away
  std::string marker;
  int hookAfter = 0;
  bool markerOnScreen = false;  // the marker is looked for on the terminal, not on standard output
  std::function<void()> hook;
  std::function<void(pid_t)> watch = {};  // given the program's process id
  int signalAtHook = 0;                   // 0: none
  std::string restInput = {};
  int ignoredSignal = 0;                  // a signal the program starts with ignored (as under nohup); 0: none
  std::size_t addressSpaceLimit = 0;      // RLIMIT_AS of the program in bytes (as under ulimit -v); 0: none
  std::size_t fileSizeLimit = 0;          // RLIMIT_FSIZE of the program in bytes (as under ulimit -f); 0: none
  std::size_t stackLimit = 0;             // RLIMIT_STACK of the program in bytes (as under ulimit -s); 0: none
  int timeoutSeconds = 20;
  std::size_t outputLimit = std::size_t{1} << 20;  // more on either stream kills the run (endless loop?)
  std::vector<std::string> environment = {};  // "NAME=VALUE" settings over the runner's own environment
  std::string program = {};               // the program to run; empty: the translator (behind the emulator, if any)
  std::vector<std::string> arguments = {};  // its arguments
};

// Runs the program in dir as plan says; returns what it produced.
RunResult runProgram(const std::string& dir, const RunPlan& plan);
// Runs the program in dir with input typed in full; returns what it produced.
RunResult runProgram(const std::string& dir, const std::string& input);
// Runs program (a path, or a name looked up on PATH) with arguments in dir,
// input typed in full and standard output as output says, with room for
// output of many MiB and a time limit of minutes; returns what it produced.
RunResult runCommand(const std::string& dir, const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input = "", OutputKind output = OutputKind::pipe);
// Runs program as runCommand does with no input, under a limit of its
// address space in bytes (as under ulimit -v); returns what it produced.
RunResult runCommandUnderLimit(const std::string& dir, const std::string& program,
                               const std::vector<std::string>& arguments, std::size_t addressSpaceLimit);
// Describes a failed run (timeout, runaway output, missed hook, a signal
// other than expectedSignal); returns "" for a run that ended by itself.
std::string describeAbnormalEnd(const RunResult& result, int expectedSignal = 0);

// ---- the program's fixed texts ---------------------------------------------

// The banner: rule line, title line, rule line, one newline; returns it.
std::string banner();
// The help header and text with their line ends, as "#h" writes them; returns it.
std::string helpOutput();
// The 445-character help text alone; returns it.
std::string helpText();
// The compose prompt with the given suffix (">", " - SUBGRP>", ...); returns it.
std::string composePrompt(const std::string& suffix);

inline const std::string modeQuestion = "Would you like to utilize the compose mode (Y/N)? ";
inline const std::string fileQuestion = "Write to which file (# if no file)? ";
inline const std::string plainPrompt = "english entry>";
inline const std::string notFound = " CAT:#end -- The term entered was not in the database.\n";
inline const std::string farewell = "Thank you for using English2Velorin. Goodbye.";
inline const std::string errorReport = "translate()<0 ERROR\nERROR --check .dat file(s)";
inline const std::string subgroupSaved = "SUBGRP SAVED\n";

// The translator's lines on standard error: a file it cannot read or write
// and why (an errno's text, "No such file or directory", say); returns the line.
std::string cannotRead(const std::string& file, const std::string& reason);
std::string cannotWrite(const std::string& file, const std::string& reason);
// The line that says where the composition went instead of the chosen file,
// for a rescue file named path with its six letters as "XXXXXX" (see
// maskRescueNames); returns it.
std::string rescuedIn(const std::string& path);
// The warning given when the typed name of the composed text file cannot be
// written, for the reason given; returns both its lines.
std::string nameWarning(const std::string& file, const std::string& reason);
// The line that says where the installed sample dictionary is, as the
// translator built here gives it when the working directory has none: ""
// where no sample is installed in its configured data directory.
std::string sampleHint();
// Replaces the six letters that follow ".rescue-" in text (a rescue file's
// name, or a message naming one) by "XXXXXX", so that runs compare equal;
// returns the text.
std::string maskRescueNames(std::string text);
// Returns files with maskRescueNames applied to every name.
std::map<std::string, std::string> maskRescueNames(const std::map<std::string, std::string>& files);
inline const std::string composeMarker = "#w to end word; #g to end group";

// What a session shows before its first plain prompt: the banner and the
// mode question.
inline const std::string plainStart = banner() + modeQuestion;
// What a session in compose mode shows before its first compose prompt: the
// banner, the mode question and the file question.
inline const std::string composeStart = plainStart + fileQuestion;
// The prompts under the short names that the session tables write in nearly
// every expected output: the plain prompt, and compose mode's with no
// subgroup open and no prefix pending, with a subgroup open, with a prefix
// pending, and with both.
inline const std::string P = plainPrompt;
inline const std::string P0 = composePrompt(">");
inline const std::string PS = composePrompt(" - SUBGRP>");
inline const std::string PP = composePrompt(" - PREFIX>");
inline const std::string PSP = composePrompt(" - SUBGRP - PREFIX>");

// ---- a sample dictionary ---------------------------------------------------

// Two sections (noun: cat, dog; verb: run) and the closing header: twelve
// tokens, so the start-up count bounds every later scan by twelve iterations.
inline const std::string sampleUnits =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "# verb\n"
    "run mi\n"
    "# #end\n";

// ---- one table row: a whole session --------------------------------------

// A change made in the middle of a run: once standard output shows
// afterPrompts occurrences of marker, "units.dat" is removed (or replaced by
// newDictionary, or by a FIFO that no one writes), or with signal set the
// program is sent that signal instead; then restInput is typed, and
// lateSignal, when set, is sent a moment later, once the program waits on
// what restInput asked of it.
struct MidRunChange {
  int afterPrompts = 0;  // 0: no change
  std::string marker = plainPrompt;
  bool removeDictionary = false;
  bool fifoDictionary = false;
  std::string newDictionary = {};
  std::string restInput = {};
  int signal = 0;
  int lateSignal = 0;
};

// One end-to-end case: the setup, the typed session, and everything the run
// must leave behind.  Rescue files are named with "XXXXXX" for their letters.
struct SessionCase {
  const char* name;
  DictionarySetup dictionary;
  std::string input;
  std::string out;                                   // the whole expected standard output
  int status = 0;                                    // the expected exit status
  int endedBy = 0;                                   // the signal the process must end by instead of exiting
  int ignoredSignal = 0;                             // a signal ignored from the start, as under nohup
  std::map<std::string, std::string> files = {};     // files expected afterwards, besides units.dat
  std::map<std::string, std::string> prepared = {};  // files present before the run
  std::vector<std::string> directories = {};         // directories present before the run
  MidRunChange change = {};
  std::string err = {};                              // the whole expected standard error
};

// Runs one case in a fresh sandbox and checks its output, exit status,
// standard error and the files left behind, reporting failures through
// GoogleTest (only the tests have it; the benchmarks and fuzzers use the
// rest of this header).
void checkSession(const SessionCase& session);
// Prints a case as its name in test reports.
void PrintTo(const SessionCase& session, std::ostream* stream);
