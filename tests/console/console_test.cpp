// The console on its own, inside the test process: standard input and
// output are put on pipes and files for each case (and given back after
// it), and prepareConsole forgets what the case before left buffered.
//
// readWord: words split on exactly the six whitespace bytes and on nothing
// else, words across the edges of the 64 KiB reads and far longer than
// them, the last word without a line end, the end of input (or a closed
// descriptor) leaving the target alone.  Output: bytes written as they
// stand and flushed at line ends and before every read, a failed write or
// flush recorded in outputFailed and nothing written after it, and an end
// signal stopping reads, writes and flushes, also when it arrives while a
// read waits in the middle of a word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/console.h"
#include "dictionary_generator.h"
#include "e2e.h"
#include "sandbox_test.h"

namespace {

using namespace std::string_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
// The console reads standard input this much at a time.
constexpr std::size_t readSize = 64 * KiB;
// How long a helper thread waits for the reader before it gives up and
// ends the input, so that a broken reader fails the case instead of
// hanging the run; only ever reached when the case fails.
constexpr auto stuckAfter = std::chrono::seconds(30);

// Blank-separated words "w" filling exactly length bytes; appends one "w"
// per word to words.
std::string fillerOf(std::size_t length, std::vector<std::string>& words) {
  std::string filler;
  filler.reserve(length);
  while (filler.size() + 2 <= length) {
    filler += "w ";
    words.push_back("w");
  }
  filler.append(length - filler.size(), '\n');
  return filler;
}

std::string describeWords(const std::vector<std::string>& words) {
  std::string text = std::to_string(words.size()) + " words:";
  for (std::size_t i = 0; i < words.size() && i < 12; ++i) text += " " + escapeBytes(words[i], 40);
  return text;
}

// Reads a whole file through its descriptor, from the start; returns the bytes.
std::string fileBytes(int fd) {
  std::string bytes;
  char chunk[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n) bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

void noteEndSignal(int sig) { endSignal = sig; }

// Keeps the test's own standard input and output aside while a case puts
// its pipes and files there, and gives them back afterwards, with stdout's
// buffer and error indicator cleared so that nothing a case left behind
// reaches the test's report or the next case.
class ConsoleTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    std::fflush(stdout);
    savedIn = dup(STDIN_FILENO);
    savedOut = dup(STDOUT_FILENO);
    ASSERT_GE(savedIn, 0);
    ASSERT_GE(savedOut, 0);
    prepareConsole();
  }
  void TearDown() override {
    restoreOutput();
    dup2(savedIn, STDIN_FILENO);
    close(savedIn);
    close(savedOut);
    setSignalAction(SIGTERM, SIG_DFL);
    prepareConsole();
  }

  // Makes fd standard input (closing fd) and starts the console on it,
  // as the program starts on the standard input it is given.
  void inputFrom(int fd) {
    dup2(fd, STDIN_FILENO);
    close(fd);
    prepareConsole();
  }
  // Makes a file holding bytes standard input.
  void inputFromFile(const std::string& bytes) {
    ASSERT_TRUE(putFile("input", bytes));
    int fd = open(pathIn(box, "input").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    inputFrom(fd);
  }
  // Makes a pipe standard input that holds bytes (at most a pipe's
  // capacity) and is closed after them.
  void inputFromClosedPipe(const std::string& bytes) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(p[1]);
    inputFrom(p[0]);
  }
  // Makes fd standard output, after flushing what the test wrote so far.
  void outputTo(int fd) {
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  // Makes a fresh temporary file standard output; returns a descriptor to
  // read it by (closed at the end of the case).
  int outputToFile() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    int fd = dup(fileno(file));
    std::fclose(file);
    outputTo(fd);
    ownFds.push_back(fd);
    return fd;
  }
  // Gives the test's standard output back; what the test itself left in
  // stdout's buffer while it pointed elsewhere is dropped, not written.
  void restoreOutput() {
    __fpurge(stdout);
    clearerr(stdout);
    dup2(savedOut, STDOUT_FILENO);
    for (int fd : ownFds) close(fd);
    ownFds.clear();
  }

  // Reads words until readWord returns 0; before every call the target
  // holds a sentinel, which the final call must leave in place.
  std::vector<std::string> readAllWords() {
    std::vector<std::string> words;
    const std::string sentinel = "<unchanged>";
    std::string target = sentinel;
    while (readWord(target) == 1) {
      words.push_back(target);
      target = sentinel;
    }
    EXPECT_EQ(target, sentinel) << "the end of input changed the target";
    EXPECT_EQ(readWord(target), 0) << "a word after the end of input";
    EXPECT_EQ(target, sentinel);
    return words;
  }

  int savedIn = -1;
  int savedOut = -1;
  std::vector<int> ownFds;
};

// ---- splitting words --------------------------------------------------------

struct SplitCase {
  const char* name;
  std::string input;
  std::vector<std::string> words;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SplitCase> splitCases = {
    {"each_of_the_six_whitespace_bytes_ends_a_word", "a b\tc\nd\ve\ff\rg\n", {"a", "b", "c", "d", "e", "f", "g"}},
    {"runs_of_whitespace_before_between_and_after", " \t\n\v\f\r one \r\n\t two \f\v \n", {"one", "two"}},
    // The neighbours of the whitespace range, the other control bytes
    // and the high bytes that some libraries count as blanks (NEL 0x85,
    // no-break space 0xa0) are all parts of words, and so is NUL.
    {"bytes_next_to_the_whitespace_range_belong_to_words",
     "a\x08z a\x0ez a\x1fz a\x1cz a\x7fz\n",
     {"a\x08z", "a\x0ez", "a\x1fz", "a\x1cz", "a\x7fz"}},
    {"high_bytes_and_nul_belong_to_words",
     "\x85x \xa0\xa0 c\xcc\x81 \x89\x8a\x8b\x8c\x8d \xff\xfe a\0b \0\n"s,
     {"\x85x", "\xa0\xa0", "c\xcc\x81", "\x89\x8a\x8b\x8c\x8d", "\xff\xfe", "a\0b"s, "\0"s}},
    {"last_word_without_a_line_end", "first last", {"first", "last"}},
    {"single_byte_without_a_line_end", "x", {"x"}},
    {"empty_input", "", {}},
    {"whitespace_only", " \n\t\r\n\v\f ", {}},
};

class ReadWordSplit : public ConsoleTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ReadWordSplit, FromAFile) {
  inputFromFile(GetParam().input);
  EXPECT_EQ(readAllWords(), GetParam().words);
}

TEST_P(ReadWordSplit, FromAPipe) {
  inputFromClosedPipe(GetParam().input);
  EXPECT_EQ(readAllWords(), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWordSplit, ::testing::ValuesIn(splitCases), NameOfCase());

// ---- words across the edges of the reads ------------------------------------

struct EdgeCase {
  const char* name;
  std::size_t start;   // where the long word starts
  std::size_t length;  // its length
  bool lineEnd;        // whether a line end and one more word follow it
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EdgeCase> edgeCases = {
    {"word_straddles_the_edge_by_one_byte", readSize - 1, 2, true},
    {"word_ends_at_the_edge", readSize - 10, 10, true},
    {"word_starts_at_the_edge", readSize, 10, true},
    {"word_ends_a_byte_before_the_edge", readSize - 11, 10, true},
    {"word_starts_a_byte_after_the_edge", readSize + 1, 10, true},
    {"word_fills_a_whole_read", 0, readSize, true},
    {"word_spans_two_edges", 100, 2 * readSize, true},
    {"word_of_several_mib", 7, 5 * MiB + 3, true},
    {"word_across_the_edge_ends_the_input", readSize - 3, 20, false},
    {"word_of_several_mib_ends_the_input", 1, 3 * MiB, false},
};

class ReadWordEdge : public ConsoleTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ReadWordEdge, WordsComeWhole) {
  const EdgeCase& c = GetParam();
  std::vector<std::string> expected;
  std::string input = fillerOf(c.start, expected);
  const std::string word = makeCyclingToken(c.length, c.start);
  input += word;
  expected.push_back(word);
  if (c.lineEnd) {
    input += "\nafter";
    expected.push_back("after");
  }
  inputFromFile(input);
  const std::vector<std::string> words = readAllWords();
  ASSERT_EQ(words.size(), expected.size()) << describeWords(words);
  for (std::size_t i = 0; i < words.size(); ++i)
    ASSERT_EQ(firstDifference(words[i], expected[i]), "") << "word " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWordEdge, ::testing::ValuesIn(edgeCases), NameOfCase());

// A pipe gives what the writer has written so far, in reads of any size:
// a word of several MiB written in uneven pieces comes whole.
TEST_F(ConsoleTest, LongWordThroughAPipeInUnevenPieces) {
  const std::string word = makeCyclingToken(3 * MiB + 17, 5);
  const std::string input = "a " + word + " b";
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::thread writer([fd = p[1], &input] {
    writeInPieces(fd, input, {1, 4093, readSize + 1, 3, 200000});
    close(fd);
  });
  inputFrom(p[0]);
  const std::vector<std::string> words = readAllWords();
  // The writer sees the reader go if the reads stopped early: the console's
  // own copy of the pipe goes too.
  dup2(savedIn, STDIN_FILENO);
  prepareConsole();
  writer.join();
  ASSERT_EQ(words.size(), 3u) << describeWords(words);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(firstDifference(words[1], word), "");
  EXPECT_EQ(words[2], "b");
}

// Standard input closed altogether is an input that has ended.
TEST_F(ConsoleTest, ClosedStandardInputEndsTheInput) {
  close(STDIN_FILENO);
  std::string target = "kept";
  EXPECT_EQ(readWord(target), 0);
  EXPECT_EQ(target, "kept");
}

// prepareConsole drops the words still buffered from the input before and
// its end, so that the next input is read from its own start.
TEST_F(ConsoleTest, PrepareConsoleForgetsTheInputBefore) {
  inputFromClosedPipe("one two three");
  std::string target;
  ASSERT_EQ(readWord(target), 1);
  EXPECT_EQ(target, "one");
  inputFromClosedPipe("four");
  prepareConsole();
  EXPECT_EQ(readAllWords(), std::vector<std::string>{"four"});
  inputFromClosedPipe("five six");
  prepareConsole();
  EXPECT_EQ(readAllWords(), (std::vector<std::string>{"five", "six"}));
}

// ---- writing ---------------------------------------------------------------

// Bytes go out as they stand (NUL and high bytes included, nothing added),
// and a line end pushes them out at once.
TEST_F(ConsoleTest, TextIsWrittenAsItStandsAndFlushedAtALineEnd) {
  const int out = outputToFile();
  ASSERT_GE(out, 0);
  const std::string bytes = "a\0b\xff\xa0 \r\t"s;
  // Far more than the console buffers, between two short pieces.
  std::string longText(100 * 1024, 'l');
  for (std::size_t i = 0; i < longText.size(); i += 97) longText[i] = static_cast<char>('0' + i % 10);
  writeText(bytes);
  writeText("");
  writeText(longText);
  writeText("c");
  writeLineEnd();
  const std::string written = fileBytes(out);
  const bool failed = outputFailed;
  restoreOutput();
  EXPECT_EQ(written, bytes + longText + "c\n") << escapeBytes(written, 100);
  EXPECT_FALSE(failed);
}

TEST_F(ConsoleTest, FlushOutputPushesTextWithoutALineEnd) {
  const int out = outputToFile();
  ASSERT_GE(out, 0);
  writeText("prompt>");
  flushOutput();
  const std::string written = fileBytes(out);
  restoreOutput();
  EXPECT_EQ(written, "prompt>");
}

// The prompt must be on the screen before readWord waits for the word
// typed in answer to it: the "user" here types only once the prompt came.
TEST_F(ConsoleTest, ReadWordShowsThePromptBeforeItWaits) {
  int screen[2], keyboard[2];
  ASSERT_EQ(pipe(screen), 0);
  ASSERT_EQ(pipe(keyboard), 0);
  outputTo(screen[1]);
  close(screen[1]);
  inputFrom(keyboard[0]);
  std::string seen;  // what the user saw before typing; read after the join
  std::thread user([from = screen[0], to = keyboard[1], &seen] {
    std::string shown;
    auto deadline = std::chrono::steady_clock::now() + stuckAfter;
    while (shown.size() < 7 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{from, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[64];
      ssize_t got = read(from, chunk, sizeof chunk);
      if (got <= 0) break;
      shown.append(chunk, static_cast<std::size_t>(got));
    }
    seen = shown;
    writeInPieces(to, "answer\n", {7});
    close(to);
    close(from);
  });
  writeText("prompt>");
  std::string target;
  const int got = readWord(target);
  restoreOutput();
  user.join();
  EXPECT_EQ(seen, "prompt>");
  EXPECT_EQ(got, 1);
  EXPECT_EQ(target, "answer");
}

// Where standard output goes when writing to it fails.
enum class BrokenOutput { readerGone, deviceFull };

struct FailureCase {
  const char* name;
  BrokenOutput target;
  std::size_t size;  // bytes written with writeText
  bool lineEnd;      // whether writeLineEnd follows
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const std::vector<FailureCase> failureCases = {
    {"line_to_a_pipe_whose_reader_is_gone", BrokenOutput::readerGone, 5, true},
    {"line_to_a_full_device", BrokenOutput::deviceFull, 5, true},
    // Far more than stdout buffers: the write itself fails, no flush needed.
    {"large_text_to_a_pipe_whose_reader_is_gone", BrokenOutput::readerGone, MiB, false},
    {"large_text_to_a_full_device", BrokenOutput::deviceFull, MiB, false},
};

class OutputFailure : public ConsoleTest, public ::testing::WithParamInterface<FailureCase> {};

// The failure is recorded (and the process, SIGPIPE being ignored, lives
// on), and nothing written afterwards goes out, even where it could.
TEST_P(OutputFailure, IsRecordedAndStopsLaterOutput) {
  const FailureCase& c = GetParam();
  int fd = -1;
  if (c.target == BrokenOutput::readerGone) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    fd = p[1];
  } else {
    fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0) << "no /dev/full";
  }
  outputTo(fd);
  close(fd);
  writeText(std::string(c.size, 'x'));
  if (c.lineEnd) writeLineEnd();
  const bool failed = outputFailed;
  const int out = outputToFile();
  ASSERT_GE(out, 0);
  writeText("after");
  writeLineEnd();
  flushOutput();
  const std::string written = fileBytes(out);
  const bool stillFailed = outputFailed;
  restoreOutput();
  EXPECT_TRUE(failed);
  EXPECT_TRUE(stillFailed);
  EXPECT_EQ(written, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailure, ::testing::ValuesIn(failureCases), NameOfCase());

// prepareConsole clears the record of a failure and drops what was left
// unwritten: on a standard output that works again, only new output goes out.
TEST_F(ConsoleTest, PrepareConsoleClearsTheOutputFailure) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0) << "no /dev/full";
  outputTo(full);
  close(full);
  writeText("x");
  writeLineEnd();
  const bool failed = outputFailed;
  const int out = outputToFile();
  ASSERT_GE(out, 0);
  prepareConsole();
  writeText("unwritten");
  prepareConsole();
  writeText("again");
  writeLineEnd();
  const std::string written = fileBytes(out);
  const bool failedAfter = outputFailed;
  restoreOutput();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(failedAfter);
  EXPECT_EQ(written, "again\n");
}

// ---- the end signals -------------------------------------------------------

// Once an end signal was caught nothing more reaches standard output: not
// new text, and not text that was buffered before it came.
TEST_F(ConsoleTest, EndSignalStopsWritingAndFlushing) {
  inputFromClosedPipe("word\n");
  const int out = outputToFile();
  ASSERT_GE(out, 0);
  writeText("before");
  endSignal = SIGTERM;
  writeText("after");
  writeLineEnd();
  flushOutput();
  std::string target = "kept";
  const int got = readWord(target);  // flushes first, but not after a signal
  const std::string written = fileBytes(out);
  const bool failed = outputFailed;
  restoreOutput();
  EXPECT_EQ(written, "");
  EXPECT_EQ(got, 0);
  EXPECT_EQ(target, "kept");
  EXPECT_FALSE(failed) << "a signal is no output failure";
}

// An end signal caught before the read: readWord returns 0 with input
// waiting and the target unchanged; the input is still there after.
TEST_F(ConsoleTest, EndSignalBeforeTheReadReadsNothing) {
  inputFromFile("word\n");
  endSignal = SIGHUP;
  std::string target = "kept";
  EXPECT_EQ(readWord(target), 0);
  EXPECT_EQ(target, "kept");
  endSignal = 0;
  EXPECT_EQ(readAllWords(), std::vector<std::string>{"word"});
}

// Sends SIGTERM to the reading thread once the pipe's reader has taken
// every byte in it (when waitForDrain is set; else at once) and has
// returned the words that come whole before the signal (counted in
// wordsRead, up to wordsBefore), then waits for the reader to be done; a
// reader that never returns gets its input ended after stuckAfter, which
// the case reports as stuck.  A reader that returns before it took the
// bytes gets no signal, which the case sees.
class SignalSender {
 public:
  SignalSender(int readEnd, int writeEnd, bool waitForDrain, const std::atomic<std::size_t>& wordsRead,
               std::size_t wordsBefore)
      : reader(pthread_self()), writeEnd(writeEnd), wordsRead(wordsRead), wordsBefore(wordsBefore),
        thread([this, readEnd, waitForDrain] { run(readEnd, waitForDrain); }) {}
  // Tells the sender the read returned; returns whether the input had to
  // be ended to get it to return.
  bool finish() {
    done.set_value();
    thread.join();
    return stuck;
  }

 private:
  void run(int readEnd, bool waitForDrain) {
    if (!waitForDrain || drained(readEnd)) pthread_kill(reader, SIGTERM);
    if (doneFuture.wait_for(stuckAfter) != std::future_status::ready) stuck = true;
    close(writeEnd);
  }
  // Waits until the pipe holds no more bytes and the words before the
  // signal are read; returns true then (or when that never comes), false
  // when the reader returned first.
  bool drained(int readEnd) {
    const auto giveUp = std::chrono::steady_clock::now() + stuckAfter;
    int waiting = 0;
    while (((ioctl(readEnd, FIONREAD, &waiting) == 0 && waiting > 0) || wordsRead.load() < wordsBefore) &&
           std::chrono::steady_clock::now() < giveUp) {
      if (doneFuture.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
    }
    return true;
  }
  pthread_t reader;
  int writeEnd;
  const std::atomic<std::size_t>& wordsRead;
  std::size_t wordsBefore;
  bool stuck = false;
  std::promise<void> done;
  std::future<void> doneFuture = done.get_future();
  std::thread thread;
};

struct SignalCase {
  const char* name;
  std::string typed;  // what the pipe holds when the signal comes; the writer stays open
  std::vector<std::string> words;  // the words readWord returns before the signal
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SignalCase> signalCases = {
    {"while_waiting_for_a_word", "", {}},
    {"while_waiting_after_whitespace", " \n\t", {}},
    {"while_waiting_after_a_whole_word", "one\n", {"one"}},
    // The word so far is dropped, not returned as if the input had ended.
    {"in_the_middle_of_a_word", "partial", {}},
    {"in_the_middle_of_a_word_after_others", "one two thr", {"one", "two"}},
};

class EndSignalDuringRead : public ConsoleTest, public ::testing::WithParamInterface<SignalCase> {};

// A caught end signal wakes a readWord waiting for more input, which then
// returns 0 with the target unchanged; with the signal already in, later
// reads return 0 too.  Whatever moment the signal comes at, before the
// wait or in it, it must not be missed.
TEST_P(EndSignalDuringRead, EndsTheWaitAndDropsThePartialWord) {
  const SignalCase& c = GetParam();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
  const int readEnd = dup(p[0]);
  inputFrom(p[0]);
  setSignalAction(SIGTERM, noteEndSignal);
  std::vector<std::string> words;
  std::string target = "kept";
  std::atomic<std::size_t> wordsRead{0};
  SignalSender sender(readEnd, p[1], !c.typed.empty(), wordsRead, c.words.size());
  while (readWord(target) == 1) {
    words.push_back(target);
    ++wordsRead;
    target = "kept";
  }
  const bool stuck = sender.finish();
  close(readEnd);
  ASSERT_FALSE(stuck) << "readWord did not see the signal";
  EXPECT_EQ(endSignal, SIGTERM);
  EXPECT_EQ(target, "kept");
  EXPECT_EQ(words, c.words);
  EXPECT_EQ(readWord(target), 0);
  EXPECT_EQ(target, "kept");
}

INSTANTIATE_TEST_SUITE_P(Cases, EndSignalDuringRead, ::testing::ValuesIn(signalCases), NameOfCase());

}  // namespace
