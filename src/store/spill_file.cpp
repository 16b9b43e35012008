#include "store/spill_file.h"

#include <cerrno>

#include <unistd.h>

std::FILE* openSpillFile() { return std::tmpfile(); }

int writeSpillAt(std::FILE* spill, std::uint64_t offset, const void* bytes, std::size_t n) {
  const int fd = fileno(spill);
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t done = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (done <= 0) return -1;
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return 0;
}

int readSpillAt(std::FILE* spill, std::uint64_t offset, void* bytes, std::size_t n) {
  const int fd = fileno(spill);
  char* p = static_cast<char*>(bytes);
  while (n > 0) {
    ssize_t done = pread(fd, p, n, static_cast<off_t>(offset));
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return -1;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return 0;
}
