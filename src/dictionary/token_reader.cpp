#include "dictionary/token_reader.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The buffer's alignment: the carry area's size, a multiple of every page
// size in use, so that the block part starts on a page of its own.
constexpr std::align_val_t bufferAlignment{tokenCarrySize};
constexpr std::size_t bufferSize = tokenCarrySize + tokenBlockSize + tokenBlockSlack;

}  // namespace

TokenReader::~TokenReader() {
  close();
  if (buffer) ::operator delete(buffer, bufferAlignment);
}

int TokenReader::open(const char* path) {
  reset();
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // No read-ahead advice: it would cost a system call on every lookup,
  // and a dictionary is normally in the page cache already.
  return fd < 0 ? readFailed : 0;
}

int TokenReader::openDescriptor(int from) {
  reset();
  // A duplicate, so that closing the reader leaves the caller's descriptor open.
  fd = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? readFailed : 0;
}

void TokenReader::reset() {
  close();
  if (!buffer) {
    buffer = static_cast<unsigned char*>(::operator new(bufferSize, bufferAlignment));
    // Scanners may look a chunk behind the data: let them see blanks there.
    std::memset(buffer, ' ', tokenCarrySize);
  }
  pos = end = validFrom = tokenCarrySize;
  blockOffset = 0;
  atEnd = failed = false;
  line = 1;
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
  if (atEnd || fd < 0) return 0;
  std::size_t tail = end - pos;
  std::size_t to = tokenCarrySize - tail;
  if (tail > 0) std::memmove(buffer + to, buffer + pos, tail);
  blockOffset += end - tokenCarrySize;
  pos = validFrom = to;
  // A whole block each time, so that every read of a regular file starts at
  // an offset that is a multiple of the block size; a regular file gives
  // less only at its end, which the next read then reports.
  std::size_t got = 0;
  while (got == 0) {
    ssize_t n = ::read(fd, buffer + tokenCarrySize, tokenBlockSize);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
    } else if (n == 0) {
      atEnd = true;
      break;
    } else if (errno != EINTR) {
      atEnd = failed = true;
      break;
    }
  }
  end = tokenCarrySize + got;
  // Blanks after the data let block scanners look ahead without a bounds test.
  std::memset(buffer + end, ' ', tokenBlockSlack);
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
  for (;;) {
    while (pos < end && isTokenSpace(buffer[pos])) line += buffer[pos++] == '\n';
    if (pos < end) break;
    if (refillEmpty() == 0) return failed ? readFailed : readAtEnd;
  }
  for (;;) {
    std::size_t stop = findTokenSpace(buffer, pos);
    if (stop < end || atEnd) {
      if (failed) return readFailed;
      std::string_view piece(reinterpret_cast<const char*>(buffer) + pos, stop - pos);
      pos = stop;
      if (longToken.empty()) {
        tok = piece;
      } else {
        longToken.append(piece);
        tok = longToken;
      }
      return readToken;
    }
    // The token runs on into the next block: carried when short, gathered
    // on the side when long.
    if (!longToken.empty() || end - pos > tokenCarryLimit) {
      longToken.append(reinterpret_cast<const char*>(buffer) + pos, end - pos);
      refillEmpty();
    } else {
      refill();
    }
    if (failed) return readFailed;
  }
}

std::size_t findTokenSpace(const unsigned char* b, std::size_t from) {
  for (;; from += 8) {
    std::uint64_t w;
    std::memcpy(&w, b + from, sizeof w);
    std::uint64_t marks = markSpaceBytes(w);
    if (marks == 0) continue;
    if constexpr (std::endian::native == std::endian::big) {
      return from + static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    } else {
      return from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
}
