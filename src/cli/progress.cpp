#include "cli/progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"

bool progressEnabled = false;
bool outputOnTerminal = false;

namespace {

using ProgressClock = std::chrono::steady_clock;

bool reading = false;                       // a reading is under way (startProgress without endProgress)
std::string readingName;                    // its file's name, as the line shows it
std::uint64_t readingTotal = 0;             // its file's size, or 0 when not known
ProgressClock::time_point nextDrawing;      // the line is drawn at the first note from then on
volatile std::sig_atomic_t lineShown = 0;   // the line is on the screen (read by the signal handler)

// What erases the line: back to the row's start, and clear to its end.
constexpr char eraseLine[] = "\r\033[K";

// The signals that end a tool with the line on the screen.
constexpr int endingSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};

// Writes n bytes to standard error in full, as far as it takes them;
// returns false when it failed.
bool writeError(const char* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(STDERR_FILENO, bytes, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Erases the line on the screen, then ends the process by the signal as its
// default action would.
void eraseAndEnd(int sig) {
  if (lineShown) {
    const int saved = errno;
    (void)!::write(STDERR_FILENO, eraseLine, sizeof eraseLine - 1);
    errno = saved;
  }
  // Caught with SA_RESETHAND and SA_NODEFER: the default action is back, and
  // the signal is delivered at once.
  ::raise(sig);
}

// Appends bytes to out with every control byte (a line end, an escape) as
// "?", so that a file name cannot move the cursor or change the terminal.
void appendShown(std::string& out, const std::string& bytes) {
  for (unsigned char c : bytes) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
}

// Tells bytes as a size in the largest binary unit that it reaches, with
// one decimal below ten, cut rather than rounded (so that 1023.9 KiB is
// never "1024 KiB"); returns the text.
std::string describeSize(std::uint64_t bytes) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  unsigned unit = 0;
  while (unit + 1 < std::size(units) && (bytes >> (10 * (unit + 1))) != 0) ++unit;
  const std::uint64_t whole = bytes >> (10 * unit);
  char text[32];
  if (unit == 0 || whole >= 10) {
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole), units[unit]);
  } else {
    const std::uint64_t rest = bytes & ((std::uint64_t{1} << (10 * unit)) - 1);
    const std::uint64_t tenth = (rest * 10) >> (10 * unit);
    std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(tenth), units[unit]);
  }
  return text;
}

// Draws the line for done bytes over whatever the screen shows on its row.
void drawLine(std::uint64_t done) {
  std::string line = "\r";
  line += programName;
  line += ": ";
  line += readingName;
  line += ": ";
  line += describeProgress(done, readingTotal);
  // A line longer than the terminal is wide would wrap, and the carriage
  // return would go back to its last row only: cut it to one row, at the
  // start of a character.
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() > size.ws_col) {
    std::size_t cut = size.ws_col;  // the carriage return takes no column
    while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
    line.resize(cut);
  }
  line += "\033[K";
  lineShown = 1;
  // A terminal that has gone away takes no more lines.
  if (!writeError(line.data(), line.size())) reading = false;
}

}  // namespace

bool enableProgress() {
  progressEnabled = ::isatty(STDERR_FILENO) == 1;
  if (!progressEnabled) return false;
  outputOnTerminal = ::isatty(STDOUT_FILENO) == 1;
  for (int sig : endingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = eraseAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
  return true;
}

void startProgress(const char* file, int fd) {
  if (!progressEnabled) return;
  endProgress();
  // Text typed on a terminal comes line by line: the line would stand
  // where the next one is typed.
  if (::isatty(fd) == 1) return;
  readingName.clear();
  appendShown(readingName, file);
  struct stat status {};
  readingTotal = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
  nextDrawing = ProgressClock::now() + progressDelay;
  reading = true;
}

void noteProgress(std::uint64_t done) {
  if (!reading) return;
  const ProgressClock::time_point now = ProgressClock::now();
  if (now < nextDrawing) return;
  nextDrawing = now + progressInterval;
  drawLine(done);
}

void hideProgress() {
  if (!lineShown) return;
  writeError(eraseLine, sizeof eraseLine - 1);
  lineShown = 0;
}

void clearProgressForOutput() {
  if (outputOnTerminal) hideProgress();
}

void endProgress() {
  hideProgress();
  reading = false;
}

std::string describeProgress(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return describeSize(done) + " read";
  // Whole percent, cut: 100% only once the whole file is read (a file that
  // grew while read stays at 100%).
  unsigned percent = 100;
  if (done < total) percent = std::min(99u, static_cast<unsigned>(static_cast<long double>(done) * 100 / total));
  return describeSize(done) + " of " + describeSize(total) + " (" + std::to_string(percent) + "%)";
}
