#include "store/spill_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens a nameless file of mode 0600 in directory dir; returns its
// descriptor, or -1 (errno tells why).
int openNamelessIn(const std::string& dir) {
#if defined(O_TMPFILE)
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A file system without nameless files says so in one of these ways.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  // Named for a moment, by mkstemp's own mode 0600, then unlinked.
  std::string name = dir + "/.english2velorin-spill-XXXXXX";
  int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

}  // namespace

std::FILE* openSpillFile() {
  // $TMPDIR first, as every tool that makes temporary files does, then /tmp.
  const char* tmpdir = std::getenv("TMPDIR");
  int fd = -1;
  if (tmpdir && *tmpdir) fd = openNamelessIn(tmpdir);
  if (fd < 0) fd = openNamelessIn("/tmp");
  if (fd < 0) return nullptr;
  std::FILE* spill = fdopen(fd, "w+");
  if (!spill) {
    const int failure = errno;
    close(fd);
    errno = failure;
  }
  return spill;
}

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
