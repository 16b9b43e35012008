#include "console/console.h"

#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "scan/dictionary_format.h"

bool outputFailed = false;
volatile std::sig_atomic_t endSignal = 0;

namespace {

// Standard input is read through this buffer straight from its descriptor:
// a stdio read would retry or fail on an interrupted read without a way to
// wait for input and a signal at once.
char inputBuffer[64 * 1024];
std::size_t inputPos = 0;  // next unread byte of inputBuffer
std::size_t inputEnd = 0;  // one past the last byte read into inputBuffer
bool inputAtEnd = false;   // standard input has ended or failed; it is not read again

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


// Waits until standard input has bytes, ends, or an end signal is caught,
// and reads what it has into the buffer; returns the number of bytes read,
// 0 at end of input or once an end signal was caught.
std::size_t fillInput() {
  while (!inputAtEnd && !endSignal) {
    // The end signals are let through only inside ppoll, so that one that
    // arrives just before the wait cannot be missed by it.
    sigset_t ends = endSignalSet(), before;
    sigprocmask(SIG_BLOCK, &ends, &before);
    int ready = 1;
    if (!endSignal) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      ready = ppoll(&in, 1, nullptr, &before);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (endSignal || (ready < 0 && errno == EINTR)) continue;
    ssize_t got = read(STDIN_FILENO, inputBuffer, sizeof inputBuffer);
    if (got > 0) {
      inputPos = 0;
      inputEnd = static_cast<std::size_t>(got);
      return inputEnd;
    }
    // A descriptor that was made non-blocking elsewhere is waited for above.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input, or an error that ends it for good: a terminal that
    // hung up, a closed descriptor.
    inputAtEnd = true;
  }
  return 0;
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
  for (;;) {
    while (inputPos < inputEnd && isTokenSpace(static_cast<unsigned char>(inputBuffer[inputPos]))) ++inputPos;
    if (inputPos < inputEnd) break;
    if (fillInput() == 0) return 0;
  }
  // Built aside, so that a read cut short by a signal, or by a failed
  // allocation, leaves target as it was.
  std::string word;
  for (;;) {
    std::size_t from = inputPos;
    while (inputPos < inputEnd && !isTokenSpace(static_cast<unsigned char>(inputBuffer[inputPos]))) ++inputPos;
    word.append(inputBuffer + from, inputPos - from);
    if (inputPos < inputEnd) break;
    // The end of input ends the word; an end signal drops it.
    if (fillInput() == 0) {
      if (endSignal) return 0;
      break;
    }
  }
  target.swap(word);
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
  inputPos = inputEnd = 0;
  inputAtEnd = false;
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
