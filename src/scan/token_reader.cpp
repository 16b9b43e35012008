#include "scan/token_reader.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The buffer's alignment: the carry area's size, a multiple of every page
// size in use, so that the block part starts on a page of its own.
constexpr std::align_val_t bufferAlignment{tokenCarrySize};
constexpr std::size_t bufferSize = tokenCarrySize + tokenBlockSize + tokenBlockSlack;
// What readBlock returns when a signal cut the read short.
constexpr long retryRead = -3;

// Reads a block of fd into to; returns the bytes read, 0 at end of file,
// retryRead when a signal cut the read short, or readFailed.
long readBlock(int fd, unsigned char* to) {
  ssize_t n = ::read(fd, to, tokenBlockSize);
  if (n >= 0) return static_cast<long>(n);
  return errno == EINTR ? retryRead : readFailed;
}

}  // namespace

TokenReader::~TokenReader() {
  close();
  if (buffer) ::operator delete(buffer, bufferAlignment);
}

int TokenReader::open(const char* path) {
  reset();
  // With the wait signals given, a FIFO without a writer is waited for
  // before the first read, where a signal can end the wait, not here.
  const int flags = O_RDONLY | O_CLOEXEC | (waitSignals ? O_NONBLOCK : 0);
  for (;;) {
    if (stopRequested()) return readInterrupted;
    fd = ::open(path, flags);
    if (fd >= 0 || errno != EINTR) break;
  }
  // No read-ahead advice: it would cost a system call on every lookup,
  // and a dictionary is normally in the page cache already.
  if (fd < 0) return readFailed;
  // Whether the file may block is settled only when a read gives nothing
  // (see refill): the translator opens its dictionary for every lookup,
  // and a system call to ask would cost each.
  return 0;
}

int TokenReader::openDescriptor(int from) {
  reset();
  // A duplicate, so that closing the reader leaves the caller's descriptor open.
  fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return readFailed;
  // Places are file offsets, which readAt reads by, also when the caller's
  // descriptor stood past the start; a pipe has none and counts from here.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at > 0) blockOffset = static_cast<std::uint64_t>(at);
  noteMayBlock();
  return 0;
}

bool TokenReader::noteMayBlock() {
  kindNoted = true;
  struct stat file {};
  mayBlock = ::fstat(fd, &file) != 0 || !(S_ISREG(file.st_mode) || S_ISDIR(file.st_mode));
  return mayBlock;
}

bool TokenReader::awaitInput() {
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, waitSignals, &before);
  int ready = 0;
  if (!stopRequested()) {
    pollfd in{fd, POLLIN, 0};
    ready = ::ppoll(&in, 1, nullptr, &before);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return ready > 0 && !stopRequested();
}

void TokenReader::reset() {
  close();
  if (!buffer) {
    buffer = static_cast<unsigned char*>(::operator new(bufferSize, bufferAlignment));
    // Scanners may look a chunk behind the data: let them see blanks there.
    // Only that chunk, here and at each refill: the whole carry area would
    // be sixteen pages touched for every reader, most never carried into.
    std::memset(buffer + tokenCarrySize - scanChunkSize, ' ', scanChunkSize);
  }
  pos = end = validFrom = tokenCarrySize;
  blockOffset = 0;
  atEnd = failed = interrupted = mayBlock = kindNoted = false;
  line = 1;
  loneCrLine = 0;
  longToken.clear();
  std::memset(buffer + end, ' ', tokenBlockSlack);
}

int TokenReader::close() {
  if (fd < 0) return 0;
  // The descriptor is gone after close, even when it reports EINTR: no retry.
  int rc = ::close(fd);
  fd = -1;
  return rc == 0 ? 0 : readFailed;
}

std::size_t TokenReader::refill() {
  if (fd < 0) atEnd = true;
  if (atEnd) return 0;
  std::size_t tail = end - pos;
  std::size_t to = tokenCarrySize - tail;
  if (tail > 0) std::memmove(buffer + to, buffer + pos, tail);
  std::memset(buffer + to - scanChunkSize, ' ', scanChunkSize);
  blockOffset += end - tokenCarrySize;
  pos = validFrom = to;
  // A whole block each time, so that every read of a regular file starts at
  // an offset that is a multiple of the block size; a regular file gives
  // less only at its end, which the next read then reports.
  std::size_t got = 0;
  while (got == 0) {
    const bool waits = waitSignals && mayBlock && !source;
    if (waits && !awaitInput()) {
      // Cut short by a signal: the stop flag tells whether it ends the read.
      if (stopRequested()) {
        atEnd = interrupted = true;
        break;
      }
      continue;
    }
    long n = source ? source(fd, buffer + tokenCarrySize, tokenBlockSize) : readBlock(fd, buffer + tokenCarrySize);
    // A file opened without waiting that gives nothing now, or an end, may
    // be one that is waited for (a FIFO with no writer yet, a terminal):
    // once that is known, the read is made again after a wait.
    if (waitSignals && !source && !kindNoted &&
        (n == 0 || (n == readFailed && (errno == EAGAIN || errno == EWOULDBLOCK))) && noteMayBlock())
      continue;
    // A descriptor made non-blocking is waited for again.
    if (waits && n == readFailed && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n > 0) {
      got = static_cast<std::size_t>(n);
    } else if (n == 0) {
      atEnd = true;
    } else if (n == readInterrupted || (n == retryRead && stopRequested())) {
      atEnd = interrupted = true;
    } else if (n != retryRead) {
      atEnd = failed = true;
    }
    if (atEnd) break;
  }
  end = tokenCarrySize + got;
  // Blanks after the data let block scanners look ahead without a bounds test.
  std::memset(buffer + end, ' ', tokenBlockSlack);
  if (got > 0 && onBlockRead) onBlockRead(offsetOf(end));
  return got;
}

std::size_t TokenReader::refillEmpty() {
  pos = end;
  return refill();
}

int TokenReader::readAt(std::uint64_t offset, std::uint64_t length, std::string& out) {
  if (offset >= offsetOf(validFrom) && offset + length <= offsetOf(end)) {
    out.assign(reinterpret_cast<const char*>(buffer) + (offset + tokenCarrySize - blockOffset), length);
    return 0;
  }
  out.resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return readFailed;
    }
  }
  return 0;
}

int TokenReader::next(std::string_view& tok) {
  longToken.clear();
  TokenPlace place;
  std::string_view whole;
  int rc = nextPieces(place, whole, [this](const unsigned char* p, std::size_t n, std::uint64_t) {
    longToken.append(reinterpret_cast<const char*>(p), n);
  });
  if (rc == readToken) tok = whole.empty() ? std::string_view(longToken) : whole;
  return rc;
}
