#include "console/console.h"

#include <csignal>
#include <cstdio>

#include "shared/shared.h"

bool outputFailed = false;

// Marks standard output as failed when its error flag is up; returns 0 or -1.
static int checkOutput() {
  if (std::ferror(stdout)) outputFailed = true;
  return outputFailed ? -1 : 0;
}

// Writes text to standard output as it stands; returns 0, or -1 once output has failed.
int writeText(std::string_view text) {
  if (outputFailed) return -1;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) outputFailed = true;
  return checkOutput();
}

// Writes a newline and flushes standard output; returns 0, or -1 once output has failed.
int writeLineEnd() {
  if (writeText("\n") != 0) return -1;
  return flushOutput();
}

// Flushes standard output; returns 0, or -1 once output has failed.
int flushOutput() {
  if (outputFailed) return -1;
  if (std::fflush(stdout) != 0) outputFailed = true;
  return checkOutput();
}

// Flushes standard output, then reads one word of standard input into target;
// returns 1, or 0 at end of input (target is then unchanged).
int readWord(std::string& target) {
  flushOutput();
  int c;
  do {
    c = std::getchar();
  } while (c != EOF && isTokenSpace(static_cast<unsigned char>(c)));
  if (c == EOF) return 0;
  target.clear();
  do {
    target.push_back(static_cast<char>(c));
    c = std::getchar();
  } while (c != EOF && !isTokenSpace(static_cast<unsigned char>(c)));
  // The byte that ended the word stays consumed, as a stream read leaves
  // the whitespace after a word; the next read skips whitespace anyway.
  return 1;
}

// Stops a reader that went away from killing the process, so that write
// failures come back as errors; returns nothing.
void prepareConsole() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}
