#include "dictionary/token_reader.h"

#include <cstring>

// Opens path for reading and resets the state; returns 0, or readFailed.
int TokenReader::open(const char* path) {
  close();
  if (!buffer) buffer = std::make_unique<char[]>(tokenBlockSize + tokenBlockSlack);
  pos = end = 0;
  atEnd = failed = closeFailed = false;
  line = 1;
  longToken.clear();
  file = std::fopen(path, "r");
  if (!file) return readFailed;
  // Blocks go straight from the file into our buffer; a second copy through
  // the stream's own buffer would only cost time.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return 0;
}

// Closes the file if open; returns 0, or readFailed when the close failed.
int TokenReader::close() {
  if (!file) return 0;
  closeFailed = std::fclose(file) != 0;
  file = nullptr;
  return closeFailed ? readFailed : 0;
}

// Moves the unread bytes to the front and reads more after them; returns the
// number of bytes added (0 at end of file or on failure).
std::size_t TokenReader::refill() {
  if (atEnd || !file) return 0;
  if (pos > 0) {
    std::memmove(buffer.get(), buffer.get() + pos, end - pos);
    end -= pos;
    pos = 0;
  }
  if (end == tokenBlockSize) return 0;
  std::size_t got = std::fread(buffer.get() + end, 1, tokenBlockSize - end, file);
  if (got == 0) {
    atEnd = true;
    failed = std::ferror(file) != 0;
  }
  end += got;
  // Blanks after the data let block scanners look ahead without a bounds test.
  std::memset(buffer.get() + end, ' ', tokenBlockSlack);
  return got;
}

// Reads the next token into tok, valid until the next call; returns
// readToken, readAtEnd or readFailed.
int TokenReader::next(std::string_view& tok) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(buffer.get());
  longToken.clear();
  for (;;) {
    while (pos < end && isTokenSpace(b[pos])) line += b[pos++] == '\n';
    if (pos < end) break;
    pos = end = 0;
    if (refill() == 0) return failed ? readFailed : readAtEnd;
  }
  std::size_t stop = pos;
  for (;;) {
    while (stop < end && !isTokenSpace(b[stop])) ++stop;
    if (stop < end || atEnd) break;
    std::size_t done = stop - pos;
    if (pos == 0 && end == tokenBlockSize) {
      // The token fills the whole buffer: gather it on the side.
      longToken.append(buffer.get(), end);
      pos = end = 0;
      done = 0;
    }
    if (refill() == 0) {
      if (failed) return readFailed;
      stop = pos + done;
      break;
    }
    stop = pos + done;
  }
  if (failed) return readFailed;
  if (!longToken.empty()) {
    longToken.append(buffer.get() + pos, stop - pos);
    pos = stop;
    tok = longToken;
    return readToken;
  }
  tok = std::string_view(buffer.get() + pos, stop - pos);
  pos = stop;
  return readToken;
}
