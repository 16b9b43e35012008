// The token reader held against a plain splitter written here: every
// token's bytes, file offset, length and line, read whole with next and
// in pieces with nextPieces, on files shaped to put tokens at and across
// the block edges, tokens longer than the carry area, every byte value
// beside a separator, and seeded random bytes; read from files, from a
// pipe and from a source that gives a few bytes at a time.  Then readAt
// from the buffer and from the file, the reads that fail, and the stop
// flag.  The reader finds token ends with the scan kernels, so every read
// of the splitting tests runs under each kernel this processor has.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dictionary_generator.h"
#include "e2e.h"
#include "sandbox_test.h"
#include "scan/scan_kernel.h"
#include "scan/token_reader.h"

namespace {

using namespace std::string_literals;

constexpr std::uint64_t B = tokenBlockSize;

// A token as the file holds it.
struct Token {
  std::string bytes;
  std::uint64_t offset = 0;
  std::uint64_t line = 0;  // 1 + the line ends before it (a CR, an LF or a CRLF each)
  bool streamed = false;   // nextPieces handed it in pieces (read side only)
};

bool isSeparator(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits bytes into tokens the plain way, byte by byte; returns them.
std::vector<Token> splitPlainly(const std::string& bytes) {
  std::vector<Token> tokens;
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < bytes.size();) {
    if (isSeparator(static_cast<unsigned char>(bytes[i]))) {
      line += bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'));
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < bytes.size() && !isSeparator(static_cast<unsigned char>(bytes[j]))) ++j;
    tokens.push_back({bytes.substr(i, j - i), i, line});
    i = j;
  }
  return tokens;
}

// Short tokens on short lines filling exactly length bytes, ending in a
// separator when length > 0.
std::string fillerOf(std::size_t length) {
  std::string filler;
  filler.reserve(length);
  while (filler.size() + 3 <= length) filler += "ab\n";
  filler.append(length - filler.size(), ' ');
  return filler;
}

// Tells what a token looks like in a failure message.
std::string describe(const Token& t) {
  return escapeBytes(t.bytes, 60) + " (" + std::to_string(t.bytes.size()) + " bytes) at " +
         std::to_string(t.offset) + ", line " + std::to_string(t.line);
}

// Compares what was read with what the file holds; returns "" when they
// agree, else the first difference.
std::string compareTokens(const std::vector<Token>& read, const std::vector<Token>& expected) {
  for (std::size_t i = 0; i < std::min(read.size(), expected.size()); ++i) {
    const Token& r = read[i];
    const Token& e = expected[i];
    if (r.bytes != e.bytes || r.offset != e.offset || r.line != e.line)
      return "token " + std::to_string(i) + ": read " + describe(r) + ", file holds " + describe(e);
  }
  if (read.size() != expected.size())
    return std::to_string(read.size()) + " tokens read, the file holds " + std::to_string(expected.size()) +
           (read.size() < expected.size() ? "; first missing: " + describe(expected[read.size()])
                                          : "; first extra: " + describe(read[expected.size()]));
  return "";
}

// What reading a file to its end gave.
struct Reading {
  std::vector<Token> tokens;
  int end = readToken;   // the code that ended the reading
  std::string problem;   // a broken promise of nextPieces, if any
};

// Reads every token with next; returns them and the final code.
Reading readWithNext(TokenReader& reader) {
  Reading reading;
  std::string_view tok;
  int rc;
  while ((rc = reader.next(tok)) == readToken) {
    reading.tokens.push_back({std::string(tok), 0, reader.line});
  }
  reading.end = rc;
  return reading;
}

// Reads every token with nextPieces, checking that pieces come in order
// and only for a token without whole bytes; returns them and the final code.
Reading readWithPieces(TokenReader& reader) {
  Reading reading;
  for (;;) {
    TokenPlace place;
    std::string_view whole = "not set";
    std::string pieces;
    bool streamed = false;
    bool inOrder = true;
    const int rc = reader.nextPieces(place, whole, [&](const unsigned char* p, std::size_t n, std::uint64_t at) {
      inOrder = inOrder && at == pieces.size();
      pieces.append(reinterpret_cast<const char*>(p), n);
      streamed = true;
    });
    if (rc != readToken) {
      reading.end = rc;
      return reading;
    }
    Token t{streamed ? pieces : std::string(whole), place.offset, reader.line, streamed};
    if (reading.problem.empty()) {
      if (!inOrder) reading.problem = "pieces out of order in " + describe(t);
      if (streamed && !whole.empty()) reading.problem = "whole bytes and pieces for " + describe(t);
      if (place.length != t.bytes.size())
        reading.problem = "length " + std::to_string(place.length) + " given for " + describe(t);
    }
    reading.tokens.push_back(std::move(t));
  }
}

// next reports no offsets: its tokens are compared by bytes and lines.
std::vector<Token> withoutOffsets(std::vector<Token> tokens) {
  for (Token& t : tokens) t.offset = 0;
  return tokens;
}

// Runs check once under every scan kernel this processor runs, then goes
// back to the fastest.
template <class Check>
void underEveryKernel(Check&& check) {
  for (int kernel : {scanPortable, scanSse2, scanAvx2, scanAvx512}) {
    if (useScanKernel(kernel) != kernel) continue;
    SCOPED_TRACE(std::string("scan kernel ") + describeScanKernel(kernel));
    check();
  }
  useScanKernel(scanAvx512);
}

class TokenReaderTest : public SandboxTest {
 protected:
  // Writes bytes as the file "tokens"; returns its path.
  std::string fileOf(const std::string& bytes) {
    EXPECT_TRUE(putFile("tokens", bytes));
    return pathIn(box, "tokens");
  }

  // Reads the file with next and with nextPieces under every kernel and
  // compares both with the plain split; hands each nextPieces reading to
  // alsoCheck, for checks of the case's own.
  void expectSameTokens(const std::string& bytes, const std::function<void(const Reading&)>& alsoCheck = {}) {
    const std::string path = fileOf(bytes);
    const std::vector<Token> expected = splitPlainly(bytes);
    underEveryKernel([&] {
      TokenReader reader;
      ASSERT_EQ(reader.open(path.c_str()), 0);
      const Reading whole = readWithNext(reader);
      EXPECT_EQ(whole.end, readAtEnd);
      EXPECT_EQ(compareTokens(whole.tokens, withoutOffsets(expected)), "") << "with next";
      std::string_view tok;
      EXPECT_EQ(reader.next(tok), readAtEnd) << "a token after the end";

      ASSERT_EQ(reader.open(path.c_str()), 0);
      const Reading pieces = readWithPieces(reader);
      EXPECT_EQ(pieces.end, readAtEnd);
      EXPECT_EQ(pieces.problem, "");
      EXPECT_EQ(compareTokens(pieces.tokens, expected), "") << "with nextPieces";
      if (alsoCheck) alsoCheck(pieces);
    });
  }
};

// ---- splitting -------------------------------------------------------------

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::pair<std::string, std::uint64_t>> tokens;  // bytes and line
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SplitCase> splitCases = {
    {"each_of_the_six_separators", "a b\tc\nd\ve\ff\rg", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}, {"e", 2}, {"f", 2}, {"g", 3}}},
    // A line feed, a carriage return, or the two together end one line; a
    // vertical tab or form feed does not.
    {"lines_end_at_lf_cr_and_crlf", "\n\nx\r\ny\r\v\fz\r\rw\n\r\n", {{"x", 3}, {"y", 4}, {"z", 5}, {"w", 7}}},
    {"neighbours_of_the_separators_are_token_bytes", "a\x08z a\x0ez \x1c\x1f \x7f", {{"a\x08z", 1}, {"a\x0ez", 1}, {"\x1c\x1f", 1}, {"\x7f", 1}}},
    // High bytes whose low seven bits are a separator (0x89 to 0x8d, 0xa0)
    // are token bytes, as are NUL and 0xff.
    {"high_bytes_and_nul_are_token_bytes", "\x89\x8a\x8b\x8c\x8d \xa0\x85 \0 a\0b \xff"s, {{"\x89\x8a\x8b\x8c\x8d", 1}, {"\xa0\x85", 1}, {"\0"s, 1}, {"a\0b"s, 1}, {"\xff", 1}}},
    {"no_separator_at_the_end", "  first\nlast", {{"first", 1}, {"last", 2}}},
    {"one_byte_file", "x", {{"x", 1}}},
    {"empty_file", "", {}},
    {"separators_only", " \n\t\r\v\f\n", {}},
};

class TokenReaderSplit : public TokenReaderTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(TokenReaderSplit, GivesTheTokensAndLines) {
  const SplitCase& c = GetParam();
  std::vector<Token> expected;
  for (const auto& [bytes, line] : c.tokens) expected.push_back({bytes, 0, line});
  expectSameTokens(c.bytes, [&](const Reading& pieces) {
    EXPECT_EQ(compareTokens(withoutOffsets(pieces.tokens), expected), "");
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenReaderSplit, ::testing::ValuesIn(splitCases), NameOfCase());

// Every byte value between two token bytes, at every place in a chunk.
TEST_F(TokenReaderTest, EveryByteValueAtEveryPlaceInAChunk) {
  std::string bytes;
  for (std::size_t shift = 0; shift < scanChunkSize; ++shift) {
    bytes.append(shift % 3 + 1, '\n');
    for (int c = 0; c < 256; ++c) {
      bytes += 'x';
      bytes += static_cast<char>(c);
      bytes += 'y';
      bytes.append(1 + (c + shift) % 4, ' ');
    }
  }
  expectSameTokens(bytes);
}

// Seeded random bytes: short and long tokens, long runs of separators and
// line feeds, edges falling anywhere.
TEST_F(TokenReaderTest, RandomBytesAcrossManyBlocks) {
  std::mt19937_64 random(20240611);
  std::string bytes;
  const std::string separators = " \t\n\v\f\r";
  while (bytes.size() < 5 * B + 12345) {
    const unsigned kind = random() % 100;
    if (kind == 0) {
      bytes += makeCyclingToken(tokenCarryLimit + random() % (2 * B), random());
    } else if (kind == 1) {
      bytes.append(random() % (B + 100), random() % 2 ? '\n' : ' ');
    } else {
      bytes += makeCyclingToken(1 + random() % (kind < 10 ? 3000 : 12), random());
    }
    for (unsigned n = 1 + random() % 3; n > 0; --n) bytes += separators[random() % separators.size()];
  }
  expectSameTokens(bytes);
}

// ---- the block edge and the carry area -------------------------------------

struct EdgeCase {
  const char* name;
  std::uint64_t start;  // where the token starts in the file
  std::size_t length;   // its length
  bool tail;            // whether a separator and a token follow it
  bool streamed;        // whether nextPieces must hand it in pieces
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EdgeCase> edgeCases = {
    {"straddles_the_edge_by_one_byte", B - 1, 2, true, false},
    {"ends_at_the_edge", B - 8, 8, true, false},
    {"ends_a_byte_before_the_edge", B - 9, 8, true, false},
    {"starts_at_the_edge", B, 8, true, false},
    {"starts_a_byte_after_the_edge", B + 1, 8, true, false},
    {"straddles_the_edge_from_a_chunk_before", B - scanChunkSize, scanChunkSize + 1, true, false},
    {"straddles_the_edge_from_mid_chunk", B - 33, 70, true, false},
    {"straddles_the_second_edge", 2 * B - 3, 6, true, false},
    {"ends_the_file_across_the_edge", B - 3, 10, false, false},
    {"ends_the_file_at_the_edge", B - 10, 10, false, false},
    // Longer than the carry area but whole inside a block: it is carried
    // nowhere and comes whole.
    {"longer_than_the_carry_limit_inside_a_block", 10, 2 * tokenCarryLimit, true, false},
    // What decides is the part before the edge: up to tokenCarryLimit
    // bytes are carried into the next block, one more and it is streamed.
    {"carried_with_the_longest_part_that_fits", B - tokenCarryLimit, tokenCarryLimit + 10, true, false},
    {"streamed_with_one_byte_more_before_the_edge", B - tokenCarryLimit - 1, tokenCarryLimit + 10, true, true},
    {"carried_then_streamed_at_the_next_edge", B - 100, B + 200, true, true},
    {"streamed_across_several_blocks", 5, 3 * B + 7, true, true},
    {"streamed_and_ending_at_an_edge", B - tokenCarryLimit - 100, B + tokenCarryLimit + 100, true, true},
    {"streamed_to_the_end_of_the_file", 3, 2 * B, false, true},
};

class TokenReaderEdge : public TokenReaderTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(TokenReaderEdge, TokenComesWholeOrInOrderedPieces) {
  const EdgeCase& c = GetParam();
  std::string bytes = fillerOf(c.start) + makeCyclingToken(c.length, c.start);
  if (c.tail) bytes += "\ntail";
  expectSameTokens(bytes, [&](const Reading& pieces) {
    for (const Token& t : pieces.tokens) {
      if (t.offset == c.start) {
        EXPECT_EQ(t.streamed, c.streamed);
      } else {
        EXPECT_FALSE(t.streamed) << "short token streamed: " << describe(t);
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenReaderEdge, ::testing::ValuesIn(edgeCases), NameOfCase());

// A reader opened again starts afresh: offsets and lines from the new
// file's start, nothing left of the long token or the block before.
TEST_F(TokenReaderTest, OpenAgainStartsAfresh) {
  const std::string first = fillerOf(B - 50) + makeCyclingToken(3 * tokenCarryLimit) + "\n\n\nrest";
  const std::string second = "one\ntwo";
  TokenReader reader;
  ASSERT_EQ(reader.open(fileOf(first).c_str()), 0);
  std::string_view tok;
  for (std::size_t n = splitPlainly(first).size() - 1; n > 0; --n) ASSERT_EQ(reader.next(tok), readToken);
  ASSERT_EQ(reader.open(fileOf(second).c_str()), 0);
  const Reading reading = readWithPieces(reader);
  EXPECT_EQ(reading.end, readAtEnd);
  EXPECT_EQ(compareTokens(reading.tokens, splitPlainly(second)), "");
}

// ---- other sources ---------------------------------------------------------

// A source that gives a few bytes at a time, in sizes that put the ends of
// its reads anywhere in a chunk and in a token.
std::size_t trickleCall = 0;
long trickle(int fd, unsigned char* buffer, std::size_t n) {
  static constexpr std::size_t sizes[] = {1, 2, 3, 7, 61, 64, 65, 1000, 4099};
  const std::size_t want = std::min(n, sizes[trickleCall++ % std::size(sizes)]);
  const ssize_t got = ::read(fd, buffer, want);
  return got < 0 ? readFailed : static_cast<long>(got);
}

// Bytes for the other sources: short tokens, one streamed token and long
// separator runs.
std::string mixedBytes() {
  return fillerOf(3000) + makeCyclingToken(2 * tokenCarryLimit + 5) + "\n" + std::string(B / 2, ' ') + fillerOf(B) +
         "\x89\x8a \xa0\xa0 end";
}

TEST_F(TokenReaderTest, SourceOfAFewBytesAtATimeGivesTheSameTokens) {
  const std::string bytes = mixedBytes();
  const std::string path = fileOf(bytes);
  underEveryKernel([&] {
    TokenReader reader;
    reader.source = trickle;
    trickleCall = 0;
    ASSERT_EQ(reader.open(path.c_str()), 0);
    const Reading pieces = readWithPieces(reader);
    EXPECT_EQ(pieces.end, readAtEnd);
    EXPECT_EQ(pieces.problem, "");
    EXPECT_EQ(compareTokens(pieces.tokens, splitPlainly(bytes)), "");
    EXPECT_GT(trickleCall, 100u) << "the source was not used";
    ASSERT_EQ(reader.open(path.c_str()), 0);  // the source stays across open
    const Reading whole = readWithNext(reader);
    EXPECT_EQ(whole.end, readAtEnd);
    EXPECT_EQ(compareTokens(whole.tokens, withoutOffsets(splitPlainly(bytes))), "");
  });
}

// A pipe gives what its writer has written so far; the reader reads from a
// duplicate, which it closes without closing the caller's descriptor.
TEST_F(TokenReaderTest, OpenDescriptorReadsAPipe) {
  const std::string bytes = mixedBytes();
  underEveryKernel([&] {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    std::thread writer([fd = p[1], &bytes] {
      writeInPieces(fd, bytes, {1, 5000, 3, B + 1, 70000});
      close(fd);
    });
    Reading pieces;
    {
      TokenReader reader;
      if (reader.openDescriptor(p[0]) == 0) pieces = readWithPieces(reader);
      EXPECT_EQ(reader.close(), 0);
      EXPECT_NE(fcntl(p[0], F_GETFD), -1) << "the caller's descriptor was closed";
      close(p[0]);
    }
    writer.join();
    EXPECT_EQ(pieces.end, readAtEnd);
    EXPECT_EQ(pieces.problem, "");
    EXPECT_EQ(compareTokens(pieces.tokens, splitPlainly(bytes)), "");
  });
}

// ---- readAt ----------------------------------------------------------------

// readAt gives the file's bytes whether they are still in the buffer (the
// token just read, a carried one, the first byte the buffer holds) or must
// be read from the file (tokens of blocks gone, a range reaching before or
// past the buffer's data).  The
// reader's own fields tell which way each read went, so that the test
// knows it met both.
TEST_F(TokenReaderTest, ReadAtFromTheBufferAndFromTheFileAgree) {
  const std::string bytes = fillerOf(B - 5) + makeCyclingToken(20) + " " + fillerOf(B) + makeCyclingToken(tokenCarryLimit + 300) +
                            " " + fillerOf(B / 2);
  TokenReader reader;
  ASSERT_EQ(reader.open(fileOf(bytes).c_str()), 0);
  int fromBuffer = 0, fromFile = 0;
  // Reads length bytes at offset and compares them with the file; returns
  // whether they agree.
  auto agrees = [&](std::uint64_t offset, std::uint64_t length) {
    const bool inBuffer = offset >= reader.offsetOf(reader.validFrom) && offset + length <= reader.offsetOf(reader.end);
    ++(inBuffer ? fromBuffer : fromFile);
    std::string out = "stale";
    const int rc = reader.readAt(offset, length, out);
    const std::string difference = firstDifference(out, bytes.substr(offset, length));
    EXPECT_EQ(rc, 0) << offset << "+" << length;
    EXPECT_EQ(difference, "") << offset << "+" << length << (inBuffer ? " from the buffer" : " from the file");
    return rc == 0 && difference.empty();
  };
  std::vector<TokenPlace> seen;
  for (bool ok = true; ok;) {
    TokenPlace place;
    std::string_view whole;
    const int rc = reader.nextPieces(place, whole, [](const unsigned char*, std::size_t, std::uint64_t) {});
    if (rc != readToken) {
      EXPECT_EQ(rc, readAtEnd);
      break;
    }
    ok = agrees(place.offset, place.length);
    if (ok && !seen.empty()) ok = agrees(seen.front().offset, seen.front().length);
    if (ok && seen.size() > 40) {
      const TokenPlace& back = seen[seen.size() - 40];
      ok = agrees(back.offset, place.offset + place.length - back.offset);
    }
    // The buffer's first valid byte, alone and with the byte before it,
    // which the buffer no longer holds.
    const std::uint64_t first = reader.offsetOf(reader.validFrom);
    if (ok && first < reader.offsetOf(reader.end)) ok = agrees(first, 1);
    if (ok && first > 0) ok = agrees(first - 1, 2);
    seen.push_back(place);
  }
  agrees(0, bytes.size());
  EXPECT_GT(fromBuffer, 0);
  EXPECT_GT(fromFile, 0);
  std::string out;
  EXPECT_EQ(reader.readAt(bytes.size() - 2, 3, out), readFailed) << "a range past the end of the file";
}

// On a pipe only the buffer is there to read from: bytes already gone
// cannot be read again.
TEST_F(TokenReaderTest, ReadAtOnAPipeFailsForBytesGone) {
  const std::string bytes = "first " + fillerOf(B) + "last";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::signal(SIGPIPE, SIG_IGN);
  TokenReader reader;
  ASSERT_EQ(reader.openDescriptor(p[0]), 0);
  close(p[0]);
  std::thread writer([fd = p[1], &bytes] {
    writeInPieces(fd, bytes, {bytes.size()});
    close(fd);
  });
  const Reading pieces = readWithPieces(reader);
  if (pieces.end != readAtEnd) reader.close();  // the writer then sees the reader go
  writer.join();
  ASSERT_EQ(pieces.end, readAtEnd);
  ASSERT_EQ(compareTokens(pieces.tokens, splitPlainly(bytes)), "");
  std::string out;
  EXPECT_EQ(reader.readAt(pieces.tokens.back().offset, 4, out), 0);
  EXPECT_EQ(out, "last");
  EXPECT_EQ(reader.readAt(0, 5, out), readFailed);
}

// A descriptor opened by the caller is read "from where it stands", and
// the places it gives are file offsets, which readAt reads by: a token
// read from a file whose descriptor stood past its start must be read back
// by its place.
TEST_F(TokenReaderTest, PlacesFromAPositionedDescriptorAreFileOffsets) {
  const std::string bytes = "skipped part " + fillerOf(B) + "last";
  const int fd = open(fileOf(bytes).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);
  TokenReader reader;
  ASSERT_EQ(reader.openDescriptor(fd), 0);
  close(fd);
  const Reading pieces = readWithPieces(reader);
  ASSERT_EQ(pieces.end, readAtEnd);
  std::vector<Token> expected = splitPlainly(bytes);
  expected.erase(expected.begin());  // "skipped"
  EXPECT_EQ(compareTokens(pieces.tokens, expected), "");
  std::string out;
  EXPECT_EQ(reader.readAt(pieces.tokens.front().offset, 4, out), 0);
  EXPECT_EQ(out, "part");
}

// ---- failures and the stop flag --------------------------------------------

TEST_F(TokenReaderTest, MissingFileCannotBeOpened) {
  TokenReader reader;
  EXPECT_EQ(reader.open(pathIn(box, "missing").c_str()), readFailed);
}

// A directory may open, but reading it fails, and keeps failing: the
// failure is not taken for the end of the file.
TEST_F(TokenReaderTest, DirectoryFailsToRead) {
  ASSERT_EQ(makeDirectoryIn(box, "dir"), 0);
  TokenReader reader;
  int rc = reader.open(pathIn(box, "dir").c_str());
  std::string_view tok;
  if (rc == 0) rc = reader.next(tok);
  EXPECT_EQ(rc, readFailed);
  EXPECT_EQ(reader.next(tok), readFailed);
}

// A source that gives the first bytes, then fails or gives way to a
// signal; the token its failure cut short is not returned.
std::size_t brokenSourceCalls = 0;
template <long failure>
long breaksAfterSixBytes(int fd, unsigned char* buffer, std::size_t n) {
  if (brokenSourceCalls++ > 0) return failure;
  const ssize_t got = ::read(fd, buffer, std::min<std::size_t>(n, 6));
  return got < 0 ? readFailed : static_cast<long>(got);
}

struct BrokenSourceCase {
  const char* name;
  ByteSource source;
  int code;
};

void PrintTo(const BrokenSourceCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BrokenSourceCase> brokenSourceCases = {
    {"failing", breaksAfterSixBytes<readFailed>, readFailed},
    {"giving_way_to_a_signal", breaksAfterSixBytes<readInterrupted>, readInterrupted},
};

class TokenReaderBrokenSource : public TokenReaderTest, public ::testing::WithParamInterface<BrokenSourceCase> {};

TEST_P(TokenReaderBrokenSource, EndsTheReadingWithItsCode) {
  TokenReader reader;
  reader.source = GetParam().source;
  brokenSourceCalls = 0;
  ASSERT_EQ(reader.open(fileOf("one two three").c_str()), 0);
  const Reading reading = readWithPieces(reader);
  EXPECT_EQ(reading.end, GetParam().code);
  EXPECT_EQ(compareTokens(reading.tokens, splitPlainly("one ")), "");
  std::string_view tok;
  EXPECT_EQ(reader.next(tok), GetParam().code) << "the code must stay";
}

INSTANTIATE_TEST_SUITE_P(Cases, TokenReaderBrokenSource, ::testing::ValuesIn(brokenSourceCases), NameOfCase());

volatile std::sig_atomic_t stopSet = 0;

// A flag already set stops the reader before it opens the file, and a
// reader opened on a descriptor before the first read.
TEST_F(TokenReaderTest, StopFlagSetBeforeTheFirstReadStopsIt) {
  const std::string path = fileOf("one two");
  TokenReader reader;
  stopSet = 1;
  reader.stopFlag = &stopSet;
  EXPECT_EQ(reader.open(path.c_str()), readInterrupted);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(reader.openDescriptor(fd), 0);
  close(fd);
  std::string_view tok;
  EXPECT_EQ(reader.next(tok), readInterrupted);
  stopSet = 0;
}

// Set in the middle of the file, the flag stops the reading at the next
// refill: the tokens before come right, the token across the edge is
// not returned in part, and the code stays.
TEST_F(TokenReaderTest, StopFlagStopsAtTheNextRefill) {
  const std::string bytes = fillerOf(B - 4) + "straddler tail";
  TokenReader reader;
  stopSet = 0;
  reader.stopFlag = &stopSet;
  ASSERT_EQ(reader.open(fileOf(bytes).c_str()), 0);
  std::string_view tok;
  ASSERT_EQ(reader.next(tok), readToken);
  stopSet = 1;
  Reading reading = readWithPieces(reader);
  EXPECT_EQ(reading.end, readInterrupted);
  std::vector<Token> expected = splitPlainly(bytes);
  expected.erase(expected.begin());
  ASSERT_LT(reading.tokens.size(), expected.size());
  expected.resize(reading.tokens.size());
  EXPECT_EQ(compareTokens(reading.tokens, expected), "");
  for (const Token& t : reading.tokens) EXPECT_LT(t.offset + t.bytes.size(), B) << describe(t);
  EXPECT_EQ(reader.next(tok), readInterrupted);
  stopSet = 0;
}

// Set while a long token is streamed (here by whoever takes its pieces),
// the flag stops it at the next block: no piece comes after it, and the
// token is not returned.
TEST_F(TokenReaderTest, StopFlagStopsAStreamedToken) {
  TokenReader reader;
  stopSet = 0;
  reader.stopFlag = &stopSet;
  ASSERT_EQ(reader.open(fileOf("a " + makeCyclingToken(3 * B) + " b").c_str()), 0);
  std::string_view tok;
  ASSERT_EQ(reader.next(tok), readToken);
  TokenPlace place;
  std::string_view whole;
  int pieces = 0;
  EXPECT_EQ(reader.nextPieces(place, whole, [&](const unsigned char*, std::size_t, std::uint64_t) {
    ++pieces;
    stopSet = 1;
  }), readInterrupted);
  EXPECT_EQ(pieces, 1);
  stopSet = 0;
}

}  // namespace
