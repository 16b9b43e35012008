#include "console/console.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "scan/token_reader.h"

bool outputFailed = false;
int outputError = 0;
int inputError = 0;
volatile std::sig_atomic_t endSignal = 0;

namespace {

// Standard input is read straight from its descriptor through the token
// reader, which waits for input and an end signal at once: a stdio read
// would retry or fail on an interrupted read.
TokenReader input;
sigset_t endSignals;       // SIGHUP and SIGTERM, the signals input gives way to

sigset_t heldMask;         // the signal mask before holdEndSignals

// Returns the set of the end signals, SIGHUP and SIGTERM.
sigset_t endSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

// Records that standard output failed, and why (errno, or EIO when the
// system said nothing), unless it had failed before.
void failOutput() {
  if (outputFailed) return;
  outputFailed = true;
  outputError = errno ? errno : EIO;
}

// Standard output's bytes not yet written.  Every line end and every read
// writes them, so they are a prompt or a line at most, unless a line is
// longer than the buffer, which then goes out as it comes.
char pending[8192];
std::size_t pendingBytes = 0;

// Writes the n bytes at p to standard output, the whole of them unless an
// end signal cuts the write short (what is left then stays unwritten, as
// all output does from then on); a failed write calls failOutput.
void writeOut(const char* p, std::size_t n) {
  while (n > 0 && !outputFailed && !endSignal) {
    const ssize_t done = ::write(STDOUT_FILENO, p, n);
    if (done > 0) {
      p += done;
      n -= static_cast<std::size_t>(done);
    } else if (done < 0 && errno == EINTR) {
      continue;  // an end signal, if it was one, is seen above
    } else {
      if (done == 0) errno = 0;
      failOutput();
    }
  }
}

}  // namespace

void writeText(std::string_view text) {
  if (outputFailed || endSignal) return;
  if (pendingBytes + text.size() <= sizeof pending) {
    std::memcpy(pending + pendingBytes, text.data(), text.size());
    pendingBytes += text.size();
    return;
  }
  flushOutput();
  writeOut(text.data(), text.size());
}

void writeLineEnd() {
  writeText("\n");
  flushOutput();
}

void flushOutput() {
  if (outputFailed || endSignal) return;
  const std::size_t n = pendingBytes;
  pendingBytes = 0;
  writeOut(pending, n);
}

int readWord(std::string& target) {
  flushOutput();
  // A failed standard input is not read again.
  if (endSignal || inputError != 0) return 0;
  std::string_view word;
  // A word cut short by an end signal or a failed read is dropped; the end
  // of input ends it.
  const int got = input.next(word);
  if (got == readFailed && inputError == 0) inputError = errno ? errno : EIO;
  if (got != readToken) return 0;
  // Built aside, so that a failed allocation leaves target as it was.
  std::string copy(word);
  target.swap(copy);
  return 1;
}

const sigset_t* listEndSignals() {
  endSignals = endSignalSet();
  return &endSignals;
}

void setSignalAction(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(sig, &action, nullptr);
}

void prepareConsole() {
  // A standard stream that was closed stays one that fails, but no file
  // the program opens takes its descriptor.
  const int closed = openStandardStreams();
  endSignals = endSignalSet();
  input.stopFlag = &endSignal;
  input.waitSignals = &endSignals;
  // A duplicate of standard input, read from where it stands: nothing that
  // an earlier dialogue read ahead is kept.
  inputError = input.openDescriptor(STDIN_FILENO) == 0 ? 0 : errno;
  if (closed & standardInputClosed) inputError = EBADF;
  pendingBytes = 0;
  outputFailed = (closed & standardOutputClosed) != 0;
  outputError = outputFailed ? EBADF : 0;
  endSignal = 0;
  std::signal(SIGPIPE, SIG_IGN);
}

void catchEndSignals(void (*handler)(int)) {
  for (int sig : {SIGHUP, SIGTERM}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    setSignalAction(sig, handler);
  }
}

void holdEndSignals() {
  sigset_t ends = endSignalSet();
  sigprocmask(SIG_BLOCK, &ends, &heldMask);
}

void releaseEndSignals() { sigprocmask(SIG_SETMASK, &heldMask, nullptr); }

void endBySignal(int sig) {
  // Whatever standard output still buffers stays unwritten: the process
  // ends without flushing it.
  setSignalAction(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Only reached if the default action did not end the process.
  _exit(128 + sig);
}
