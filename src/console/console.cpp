#include "console/console.h"

#include <cerrno>
#include <cstdio>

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

// Records a failure when standard output's error flag is up.
void noteOutputError() {
  if (std::ferror(stdout)) failOutput();
}


}  // namespace

void writeText(std::string_view text) {
  if (outputFailed || endSignal) return;
  errno = 0;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failOutput();
  noteOutputError();
}

void writeLineEnd() {
  writeText("\n");
  flushOutput();
}

void flushOutput() {
  if (outputFailed || endSignal) return;
  errno = 0;
  if (std::fflush(stdout) != 0) failOutput();
  noteOutputError();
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
