#include "fuzz_support.h"

#include <cstdlib>

#include <unistd.h>

#include "e2e.h"

namespace {

Sandbox fuzzDirectory;  // the private working directory, removed at exit

// Removes the private working directory (registered with atexit).
void removeFuzzDirectory() { removeSandbox(fuzzDirectory); }

}  // namespace

std::string makeFuzzDirectory() {
  // The targets write a file or more for every input: memory is many times
  // faster than a disk for that.
  fuzzDirectory = makeSandbox(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
  if (fuzzDirectory.dir.empty()) std::abort();
  std::atexit(removeFuzzDirectory);
  return fuzzDirectory.dir;
}

std::vector<std::string_view> splitParts(std::string_view input, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    std::size_t next = input.find(separator, at);
    parts.push_back(input.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}
