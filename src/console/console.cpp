#include "console/console.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "scan/token_reader.h"

bool outputFailed = false;
volatile std::sig_atomic_t endSignal = 0;

namespace {

// Standard input is read straight from its descriptor through the token
// reader, with a source of bytes that waits for input and an end signal at
// once: a stdio read would retry or fail on an interrupted read.
TokenReader input;

sigset_t heldMask;         // the signal mask before holdEndSignals

// Returns the set of the end signals, SIGHUP and SIGTERM.
sigset_t endSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

// Sets outputFailed when standard output's error flag is up.
void noteOutputError() {
  if (std::ferror(stdout)) outputFailed = true;
}


// Waits until fd has bytes, ends, or an end signal is caught, and reads
// what it has into buffer; returns the number of bytes read, 0 at end of
// input (or an error that ends it for good: a terminal that hung up, a
// closed descriptor), or readInterrupted once an end signal was caught.
long readConsoleInput(int fd, unsigned char* buffer, std::size_t n) {
  while (!endSignal) {
    // The end signals are let through only inside ppoll, so that one that
    // arrives just before the wait cannot be missed by it.
    sigset_t ends = endSignalSet(), before;
    sigprocmask(SIG_BLOCK, &ends, &before);
    int ready = 1;
    if (!endSignal) {
      pollfd in{fd, POLLIN, 0};
      ready = ppoll(&in, 1, nullptr, &before);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (endSignal || (ready < 0 && errno == EINTR)) continue;
    ssize_t got = read(fd, buffer, n);
    if (got > 0) return static_cast<long>(got);
    // A descriptor that was made non-blocking elsewhere is waited for above.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
  return readInterrupted;
}

}  // namespace

void writeText(std::string_view text) {
  if (outputFailed || endSignal) return;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outputFailed = true;
  noteOutputError();
}

void writeLineEnd() {
  writeText("\n");
  flushOutput();
}

void flushOutput() {
  if (outputFailed || endSignal) return;
  if (std::fflush(stdout) != 0) outputFailed = true;
  noteOutputError();
}

int readWord(std::string& target) {
  flushOutput();
  if (endSignal) return 0;
  std::string_view word;
  // A word cut short by an end signal is dropped; the end of input ends it.
  if (input.next(word) != readToken) return 0;
  // Built aside, so that a failed allocation leaves target as it was.
  std::string copy(word);
  target.swap(copy);
  return 1;
}

void setSignalAction(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(sig, &action, nullptr);
}

void prepareConsole() {
  // A duplicate of standard input, read from where it stands: nothing that
  // an earlier dialogue read ahead is kept.  When standard input is closed,
  // the reader has no file and every read ends at once.
  input.source = readConsoleInput;
  input.openDescriptor(STDIN_FILENO);
  outputFailed = false;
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
