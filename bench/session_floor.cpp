// e2v-session-floor: the system calls that a plain-mode session cannot do
// without, and nothing else: the floor that the whole-session benchmark
// measures english2velorin against.
//
// It writes one banner line, reads the dictionary once (the count at
// start-up) and writes the mode question; then, after the first word of
// standard input (the mode answer), it writes the prompt and, for every
// further word up to "#q", opens "units.dat", reads it to its end in blocks
// of the lookup's size into a page-aligned buffer, closes it, writes one
// result line and the next prompt; last the farewell.
// It scans nothing, keeps no dictionary state and writes the same result
// line for every word.  Standard input is read in blocks of 64 KiB, as
// the program's console does.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "scan/token_reader.h"

namespace {

char* block = nullptr;  // the dictionary's read buffer

// Writes the n bytes at p to standard output; returns nothing.
void writeOut(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(STDOUT_FILENO, p, n);
    if (done <= 0) return;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
}

// Opens, reads to the end and closes the dictionary; returns the bytes read.
std::size_t readDictionary() {
  int fd = ::open("units.dat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  ssize_t got;
  while ((got = ::read(fd, block, tokenBlockSize)) > 0) total += static_cast<std::size_t>(got);
  ::close(fd);
  return total;
}

}  // namespace

int main() {
  block = static_cast<char*>(::operator new(tokenBlockSize, std::align_val_t{tokenCarrySize}));
  const std::string banner(80, '=');
  const char question[] = "Would you like to utilize the compose mode (Y/N)? ";
  const char prompt[] = "english entry>";
  const char result[] = "ka CAT:noun\n";
  const char farewell[] = "Thank you for using English2Velorin. Goodbye.";
  writeOut((banner + "\n").data(), banner.size() + 1);
  readDictionary();  // the count at start-up
  writeOut(question, sizeof question - 1);

  char input[64 * 1024];
  std::string word;
  bool answered = false;  // the mode answer has been read
  bool quit = false;
  while (!quit) {
    ssize_t got = ::read(STDIN_FILENO, input, sizeof input);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !quit; ++i) {
      if (!isTokenSpace(static_cast<unsigned char>(input[i]))) {
        word += input[i];
        continue;
      }
      if (word.empty()) continue;
      if (!answered) {
        answered = true;
      } else if (word == "#q") {
        quit = true;
      } else {
        readDictionary();
        writeOut(result, sizeof result - 1);
      }
      if (!quit) writeOut(prompt, sizeof prompt - 1);
      word.clear();
    }
  }
  writeOut(farewell, sizeof farewell - 1);
  ::operator delete(block, std::align_val_t{tokenCarrySize});
  return 0;
}
