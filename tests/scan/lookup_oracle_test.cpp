// Holds the fast dictionary lookup against the plain reference lookup: a table
// of cases worked out by hand, checked on both, then thousands of seeded
// generated dictionaries on which both must agree on every outcome.
//
// Set E2V_ORACLE_SEED to run with another master seed, E2V_ORACLE_ONLY to run
// a single scenario of each generated test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "scan/dictionary.h"
#include "scan/scan_kernel.h"
#include "scan/token_reader.h"
#include "dictionary_generator.h"
#include "e2e.h"
#include "sandbox_test.h"
#include "scan/reference_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What one call left behind: its result code and the lookup state.
struct Outcome {
  int code = 0;
  std::string token;
  std::string category;
  std::int64_t tokenCount = 0;
  std::int64_t scanIndex = 0;
};

// Tells whether two outcomes agree in every part of the lookup state.
bool sameOutcome(const Outcome& a, const Outcome& b) {
  return a.code == b.code && a.token == b.token && a.category == b.category &&
         a.tokenCount == b.tokenCount && a.scanIndex == b.scanIndex;
}

// Describes an outcome for a failure message; returns the text.
std::string describeOutcome(const Outcome& outcome) {
  return "code " + std::to_string(outcome.code) + ", token " + escapeBytes(outcome.token, 120) +
         ", category " + escapeBytes(outcome.category, 120) + ", tokenCount " +
         std::to_string(outcome.tokenCount) + ", scanIndex " + std::to_string(outcome.scanIndex);
}

// Clears the library's lookup state as it is at program start.
void resetLibraryState() {
  closeDictionary();
  token.clear();
  category.clear();
  tokenCount = 0;
  scanIndex = 0;
}

// Reads the library's lookup state after a call that returned code; returns it.
Outcome libraryOutcome(int code) {
  return Outcome{code, token, category, tokenCount, scanIndex};
}

// Reads the reference's state after a call that returned code; returns it.
Outcome referenceOutcome(int code, const RefDictionary& dictionary) {
  return Outcome{code, dictionary.token, dictionary.category, dictionary.tokenCount,
                 dictionary.scanIndex};
}

// Counts path with the library or the reference; returns the outcome.
Outcome countWith(bool reference, RefDictionary& dictionary, const std::string& path) {
  if (reference) return referenceOutcome(referenceCountTokens(path.c_str(), dictionary), dictionary);
  return libraryOutcome(countTokens(path.c_str()));
}

// Looks entry up in path with the library (closing the dictionary afterwards,
// as the dialogue does) or the reference; returns the outcome.
Outcome lookUpWith(bool reference, RefDictionary& dictionary, const std::string& path,
                   std::string_view entry) {
  if (reference) {
    return referenceOutcome(referenceLookUp(path.c_str(), entry, dictionary), dictionary);
  }
  const Outcome outcome = libraryOutcome(lookUpEntry(path.c_str(), entry));
  closeDictionary();
  return outcome;
}

// Removes whatever is at path, file or directory.
void clearPath(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

// Writes bytes as the file at path, replacing whatever was there.
void writeDictionary(const std::string& path, std::string_view bytes) {
  clearPath(path);
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  ASSERT_TRUE(file) << "cannot write " << path;
}

// Names a scan kernel for the name of a test: the library's name with a
// capital, as in "Avx512"; returns the name.
std::string kernelName(int kernel) {
  std::string name = describeScanKernel(kernel);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// Runs each test in a fresh sandbox for its dictionaries, with the lookup on
// the scan kernel of the test (skipping the test when the processor cannot
// run it).
class LookupOracleTest : public SandboxTestWithParam<int> {
 protected:
  void SetUp() override {
    if (useScanKernel(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this processor cannot run the " << describeScanKernel(GetParam()) << " scanner";
    }
    SandboxTest::SetUp();
    resetLibraryState();
  }
  void TearDown() override {
    resetLibraryState();
    useScanKernel(scanAvx512);
  }
  const std::string path = pathIn(box, "units.dat");
};

// ---------------------------------------------------------------------------
// Directed cases, expected values worked out by hand from the lookup's rules.

enum class StepKind { write, removeFile, makeDirectory, setCount, count, lookUp, expectCount };

struct Step {
  StepKind kind;
  std::string text;  // the file's new contents, or the entry
  int code = 0;
  std::string token;
  std::string category;
  std::int64_t number = 0;  // the new tokenCount, or the tokenCount expected after a count
};

// Makes a step of the given kind and text, expecting nothing.
Step makeStep(StepKind kind, std::string text) {
  Step step{kind, std::move(text), 0, "", "", 0};
  return step;
}
// Makes a step that writes the dictionary file.
Step write(std::string bytes) { return makeStep(StepKind::write, std::move(bytes)); }
// Makes a step that removes the dictionary file.
Step removeFile() { return makeStep(StepKind::removeFile, ""); }
// Makes a step that puts a directory where the dictionary file was.
Step makeDirectory() { return makeStep(StepKind::makeDirectory, ""); }
// Makes a step that sets tokenCount without counting.
Step setCount(std::int64_t count) {
  Step step = makeStep(StepKind::setCount, "");
  step.number = count;
  return step;
}
// Makes a step that checks tokenCount.
Step expectCount(std::int64_t expected) {
  Step step = makeStep(StepKind::expectCount, "");
  step.number = expected;
  return step;
}
// Makes a step that counts the file, expecting code and then tokenCount.
Step count(int code, std::int64_t expectedCount) {
  Step step = makeStep(StepKind::count, "");
  step.code = code;
  step.number = expectedCount;
  return step;
}
// Makes a step that looks entry up, expecting code, token and category.
Step lookUp(std::string entry, int code, std::string result, std::string inCategory) {
  Step step = makeStep(StepKind::lookUp, std::move(entry));
  step.code = code;
  step.token = std::move(result);
  step.category = std::move(inCategory);
  return step;
}

struct DirectedCase {
  const char* name;
  std::vector<Step> steps;
};

const std::string nounVerb = "# noun dog kel cat mir\n# verb run tak\n# #end\n";

// A 100-byte term and its near misses: a byte changed past its 63rd (to a
// '#' at 70, at 63, at 99), one byte more, one byte less.
const std::string longTerm = [] {
  std::string w;
  for (int i = 0; i < 100; ++i) w += static_cast<char>('a' + i * 7 % 26);
  return w;
}();
const std::string longTermAt70 = longTerm.substr(0, 70) + "#" + longTerm.substr(71);
const std::string longTermAt63 = longTerm.substr(0, 63) + "Q" + longTerm.substr(64);
const std::string longTermAt99 = longTerm.substr(0, 99) + "Q";

const std::vector<DirectedCase> directedCases = {
    {"the first of two duplicates wins",
     {write("# noun dog kel dog mar\n# #end\n"), count(0, 8),
      lookUp("dog", lookupFound, "kel", "noun")}},
    {"an entry equal to a result matches it and the token after it is the result",
     {write(nounVerb), count(0, 12),
      lookUp("kel", lookupFound, "cat", "noun"),
      lookUp("mir", lookupFound, "#", "noun"),
      lookUp("tak", lookupFound, "#", "verb")}},
    {"category names are not compared with the entry",
     {write(nounVerb), count(0, 12),
      lookUp("verb", lookupNotFound, "#", "#end"),
      lookUp("noun", lookupNotFound, "#", "#end"),
      lookUp("run", lookupFound, "tak", "verb")}},
    {"a section without items: the next header is read as items",
     {write("# noun dog kel # empty # verb run tak # #end\n"), count(0, 12),
      lookUp("run", lookupFound, "tak", "empty"),
      lookUp("verb", lookupFound, "run", "empty"),
      lookUp("#", lookupFound, "verb", "empty"),
      lookUp("empty", lookupNotFound, "#", "#end")}},
    {"an empty section before the final header hides it",
     {write("# noun dog kel # last # #end\n"), count(0, 8),
      lookUp("cat", lookupFound, "#end", "last"),
      lookUp("dog", lookupFound, "kel", "noun"),
      lookUp("#end", lookupFound, "#end", "last")}},
    {"items before the first header keep the category of the previous lookup",
     {write("alpha beta # noun dog kel # #end\n"), count(0, 8),
      lookUp("alpha", lookupFound, "beta", ""),
      lookUp("dog", lookupFound, "kel", "noun"),
      lookUp("alpha", lookupFound, "beta", "noun"),
      lookUp("beta", lookupFound, "#", "noun")}},
    {"no final #end: a missing term is found as the file's last token",
     {write("# noun dog kel cat mir\n"), count(0, 6),
      lookUp("bird", lookupFound, "mir", "noun")}},
    {"a file ending with a header: the marker is the result",
     {write("# noun dog kel # verb"), count(0, 6),
      lookUp("bird", lookupFound, "#", "verb")}},
    {"a file ending with a header marker alone",
     {write("# noun dog kel #\n"), count(0, 5),
      lookUp("bird", lookupFound, "#", "noun")}},
    {"a file without headers",
     {write("alpha beta gamma"), count(0, 3),
      lookUp("x", lookupFound, "gamma", ""),
      lookUp("alpha", lookupFound, "beta", ""),
      lookUp("gamma", lookupFound, "gamma", "")}},
    {"# and #end as entries, and a capital letter, are not found",
     {write("# noun dog kel # #end\n"), count(0, 6),
      lookUp("#end", lookupNotFound, "#", "#end"),
      lookUp("#", lookupNotFound, "#", "#end"),
      lookUp("Dog", lookupNotFound, "#", "#end"),
      lookUp("dog", lookupFound, "kel", "noun")}},
    {"tokens after #end are found in the category #end",
     {write("# noun dog kel # #end zzz yyy\n"), count(0, 8),
      lookUp("zzz", lookupNotFound, "yyy", "#end"),
      lookUp("yyy", lookupNotFound, "yyy", "#end"),
      lookUp("nothing", lookupNotFound, "yyy", "#end")}},
    {"a term as the file's last token, with no line end, is its own result",
     {write("# noun dog kel cat"), count(0, 5),
      lookUp("cat", lookupFound, "cat", "noun")}},
    {"a term as the file's last token, with a line end",
     {write("# noun dog kel cat\n"), count(0, 5),
      lookUp("cat", lookupFound, "cat", "noun")}},
    {"an empty dictionary: every lookup finds the empty state",
     {write(""), count(0, 0),
      lookUp("dog", lookupFound, "", ""),
      lookUp("#end", lookupFound, "", "")}},
    {"a dictionary of whitespace only counts no token",
     {write(" \t\n\r\v\f  \n"), count(0, 0),
      lookUp("dog", lookupFound, "", "")}},
    {"counted empty, then filled: the file is scanned whole and counted",
     {write(""), count(0, 0), write("# noun dog kel # #end\n"),
      lookUp("dog", lookupFound, "kel", "noun"), expectCount(6),
      lookUp("cat", lookupNotFound, "#", "#end"), expectCount(6)}},
    {"every whitespace byte separates; 0x80 and up, NUL and 0x1C do not",
     {write("#\tnoun\ndog\rkel\vcat\fmir \r\n big\xA0" "dog ras\x85x a\0b zed f\x1Cg h\n# #end"s),
      count(0, 14),
      lookUp("cat", lookupFound, "mir", "noun"),
      lookUp("big", lookupNotFound, "#", "#end"),
      lookUp("big\xA0" "dog", lookupFound, "ras\x85x", "noun"),
      lookUp("a", lookupNotFound, "#", "#end"),
      lookUp("a\0b"s, lookupFound, "zed", "noun"),
      lookUp("f\x1Cg", lookupFound, "h", "noun")}},
    {"counting again adds to tokenCount",
     {write("# noun dog kel # #end\n"), count(0, 6), count(0, 12),
      lookUp("kel", lookupFound, "#", "noun")}},
    {"the file grew after the count: it is scanned whole, and the count follows",
     {write("# noun house ka # #end\n"), count(0, 6),
      write("# noun house ka water to fire su # verb go ne # #end\n"),
      lookUp("go", lookupFound, "ne", "verb"), expectCount(14),
      lookUp("fire", lookupFound, "su", "noun"), expectCount(14),
      lookUp("sky", lookupNotFound, "#", "#end"), expectCount(14),
      write("# noun dog kel cat mir # #end\n"),
      lookUp("mir", lookupFound, "#", "noun"), expectCount(14)}},
    {"grown past the count with a match within it: the count stays until a scan goes past it",
     {write("# noun a b c d # #end\n"), count(0, 8),
      write("# noun a b c d e f g h i j k l # #end\n"),
      lookUp("b", lookupFound, "c", "noun"), expectCount(8),
      lookUp("h", lookupFound, "i", "noun"), expectCount(8),
      lookUp("i", lookupFound, "j", "noun"), expectCount(16),
      write("# noun a b # #end\n"),
      lookUp("a", lookupFound, "b", "noun"), expectCount(16)}},
    {"grown with headers only: the file ends before the old bound",
     {write("a b c d e f g h\n"), count(0, 8),
      write("# x a # y b # z c # #end\n"),
      lookUp("q", lookupNotFound, "#", "#end"), expectCount(11)}},
    {"the file shrank or was replaced after the count",
     {write("# noun dog kel cat mir # #end\n"), count(0, 8),
      write("# noun dog kel\n"),
      lookUp("cat", lookupFound, "kel", "noun"),
      write("# #end zzz\n"),
      lookUp("zzz", lookupNotFound, "zzz", "#end"),
      write(""),
      lookUp("dog", lookupNotFound, "zzz", "#end")}},
    {"tokenCount below the real count, zero or negative: the file is scanned whole",
     {write("# noun dog kel cat mir # #end\n"), setCount(2),
      lookUp("mir", lookupFound, "#", "noun"), expectCount(8),
      setCount(0),
      lookUp("x", lookupNotFound, "#", "#end"), expectCount(8),
      setCount(-5),
      lookUp("kel", lookupFound, "cat", "noun"), expectCount(8),
      write(""), setCount(-5),
      lookUp("x", lookupFound, "cat", "noun"), expectCount(0)}},
    {"the dictionary removed between lookups: failure, state kept",
     {write("# noun dog kel # #end\n"), count(0, 6),
      lookUp("dog", lookupFound, "kel", "noun"),
      removeFile(),
      lookUp("dog", lookupFailed, "kel", "noun"),
      write("# noun dog kel # #end\n"),
      lookUp("zzz", lookupNotFound, "#", "#end")}},
    {"the dictionary missing at start-up",
     {removeFile(), count(-1, 0),
      lookUp("dog", lookupFailed, "", "")}},
    {"a directory in place of the dictionary is a failure, not an empty file",
     {makeDirectory(), count(-1, 0),
      lookUp("dog", lookupFailed, "", "")}},
    {"a term longer than a chunk among near misses that differ only past its 63rd byte",
     {write("# noun " + longTermAt70 + " " + longTermAt99 + " " + longTerm + "x\n" + longTerm.substr(0, 99) + " " +
            longTerm + " kel # verb " + longTermAt63 + " tak # #end\n"),
      count(0, 14),
      lookUp(longTerm, lookupFound, "kel", "noun"),
      lookUp(longTermAt63, lookupFound, "tak", "verb"),
      lookUp(longTermAt99, lookupFound, longTerm + "x", "noun"),
      lookUp(longTerm.substr(0, 99), lookupFound, longTerm, "noun"),
      lookUp(longTerm.substr(0, 80) + "Q" + longTerm.substr(81), lookupNotFound, "#", "#end")}},
    {"a directory in place of the dictionary after the count",
     {write("# noun dog kel # #end\n"), count(0, 6),
      lookUp("dog", lookupFound, "kel", "noun"),
      makeDirectory(),
      lookUp("cat", lookupFailed, "kel", "noun"),
      lookUp("kel", lookupFailed, "kel", "noun")}},
};

// Runs one directed case on the library or the reference, checking every step.
void runDirectedCase(const DirectedCase& directed, bool reference, const std::string& path) {
  SCOPED_TRACE(std::string(directed.name) + (reference ? " [reference]" : " [library]"));
  resetLibraryState();
  clearPath(path);
  RefDictionary dictionary;
  for (std::size_t i = 0; i < directed.steps.size(); ++i) {
    const Step& step = directed.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (step.kind) {
      case StepKind::write:
        writeDictionary(path, step.text);
        break;
      case StepKind::removeFile:
        clearPath(path);
        break;
      case StepKind::makeDirectory:
        clearPath(path);
        fs::create_directory(path);
        break;
      case StepKind::setCount:
        if (reference) {
          dictionary.tokenCount = step.number;
        } else {
          tokenCount = step.number;
        }
        break;
      case StepKind::count: {
        const Outcome outcome = countWith(reference, dictionary, path);
        EXPECT_EQ(outcome.code, step.code);
        EXPECT_EQ(outcome.tokenCount, step.number);
        break;
      }
      case StepKind::expectCount:
        EXPECT_EQ(reference ? dictionary.tokenCount : tokenCount, step.number);
        break;
      case StepKind::lookUp: {
        const Outcome outcome = lookUpWith(reference, dictionary, path, step.text);
        EXPECT_EQ(outcome.code, step.code) << "entry " << escapeBytes(step.text, 80);
        EXPECT_EQ(outcome.token, step.token) << "entry " << escapeBytes(step.text, 80);
        EXPECT_EQ(outcome.category, step.category) << "entry " << escapeBytes(step.text, 80);
        break;
      }
    }
  }
}

TEST_P(LookupOracleTest, DirectedCasesHoldOnBothLookups) {
  for (const DirectedCase& directed : directedCases) {
    runDirectedCase(directed, true, path);
    runDirectedCase(directed, false, path);
  }
}

// Lone headers among long runs of plain items (more chunks apart than the
// scan takes to leave the headers behind), a marker at each place of a
// 128-byte stretch, its name and first item within it or across its end,
// a '#' as the first item of some, and a '#' inside an item, at its start
// or at its end among the others or just before a header.  The count
// taken is of a smaller file, so that the lookups' own count of
// iterations shows; it, the category in force and the items found agree
// with the reference.
TEST_P(LookupOracleTest, LoneHeadersAtEveryPlaceAgree) {
  auto filler = [](int section, int from, int to) {
    std::string items;
    for (int item = from; item < to; ++item) items += std::string(1 + (section * 7 + item) % 13, 'a' + item % 8) + " ";
    return items;
  };
  std::string bytes = "# first\n";
  std::vector<std::string> entries = {"absent", "x#y", "#z", "q#"};
  for (int section = 0; section < 128; ++section) {
    // Blanks that put this section's marker at its own place of 128 (six
    // bytes on where an item with a '#' stands just before it).
    const std::size_t place = static_cast<std::size_t>(section) * 37 % 128;
    bytes += std::string((place + 128 - bytes.size() % 128) % 128, ' ');
    if (section % 5 == 1) bytes += "x#y t ";
    bytes += "# c";
    bytes += std::string(static_cast<std::size_t>(section % 19), 'n') + std::to_string(section) + "\n";
    const std::string number = std::to_string(section);
    bytes += (section % 11 == 0 ? "#" : "h" + number) + " r" + number + "\n" + filler(section, 0, 100);
    bytes += "m" + number + " s" + number + " ";
    if (section % 5 == 0) bytes += "x#y t ";
    if (section % 7 == 0) bytes += "#z u ";
    if (section % 6 == 0) bytes += "q# v ";
    bytes += filler(section, 100, 200) + "\n";
    if (section % 9 == 0) entries.push_back("h" + number);
    if (section % 4 == 0) entries.push_back("m" + number);
  }
  bytes += "# #end\n";
  RefDictionary dictionary;
  resetLibraryState();
  writeDictionary(path, "# small a b c d\n# #end\n");
  ASSERT_TRUE(sameOutcome(countWith(false, dictionary, path), countWith(true, dictionary, path)));
  writeDictionary(path, bytes);
  for (const std::string& entry : entries) {
    const Outcome reference = lookUpWith(true, dictionary, path, entry);
    const Outcome library = lookUpWith(false, dictionary, path, entry);
    ASSERT_TRUE(sameOutcome(library, reference))
        << "entry " << entry << ": " << describeOutcome(library) << " against " << describeOutcome(reference);
  }
}

// A stop request (a signal's handler sets the flag) makes a count or a lookup
// give up before it reads a block, whatever the file holds, and changes nothing.
TEST_P(LookupOracleTest, StopRequestGivesUpAndChangesNothing) {
  const std::string longToken(3 * tokenBlockSize, 'x');
  const std::string files[] = {"# noun dog kel # #end\n", "# noun " + longToken + " dog kel # #end\n",
                               longToken};
  for (const std::string& bytes : files) {
    SCOPED_TRACE("a dictionary of " + std::to_string(bytes.size()) + " bytes");
    writeDictionary(path, bytes);
    resetLibraryState();
    token = "old";
    category = "older";
    tokenCount = 3;
    scanIndex = 7;
    scanStopRequested = 1;
    EXPECT_EQ(lookUpEntry(path.c_str(), "dog"), lookupInterrupted);
    closeDictionary();
    EXPECT_EQ(countTokens(path.c_str()), -1);
    scanStopRequested = 0;
    EXPECT_EQ(token, "old");
    EXPECT_EQ(category, "older");
    EXPECT_EQ(tokenCount, 3);
    EXPECT_EQ(scanIndex, 7);
    // Once the flag is clear the same lookup runs to its end.
    EXPECT_NE(lookUpEntry(path.c_str(), "dog"), lookupInterrupted);
    closeDictionary();
  }
}

// The handler of the signal that the writer below sends: it only records
// the request, as the program's own handlers do.
extern "C" void requestStop(int) { scanStopRequested = 1; }

// A stop request that arrives while the scan is inside a token longer than
// the buffer (the file a pipe, so that the signal comes at a known place:
// after the first part of the file has been taken, before the second is
// there) ends the count or the lookup at the next block, changing nothing.
TEST_P(LookupOracleTest, StopRequestInsideALongTokenGivesUp) {
  struct StopCase {
    const char* name;
    const char* entry;  // null: a count
    std::string first;  // written before the signal
    std::string rest;   // written after it
  };
  const std::string piece(tokenBlockSize + tokenBlockSize / 4, 'x');
  const std::string more(64 * tokenBlockSize, 'x');
  const StopCase cases[] = {
      {"a long item compared", "dog", "# noun " + piece, more + " dog kel # #end\n"},
      {"a long result gathered", "dog", "# noun dog " + piece, more + " # #end\n"},
      {"a long token counted", nullptr, "# noun " + piece, more + " # #end\n"},
  };
  struct sigaction action {}, oldStop {}, oldPipe {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &oldStop), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  const std::string fifo = pathIn(box, "pipe.dat");
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    resetLibraryState();
    token = "old";
    category = "older";
    tokenCount = 3;
    scanIndex = 7;
    const pthread_t reader = pthread_self();
    std::size_t written = 0;  // bytes the reader took, as far as the pipe tells
    std::thread writer([&] {
      int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      auto writeAll = [fd, &written](const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
          ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return false;  // the reader has gone
          done += static_cast<std::size_t>(n);
          written += static_cast<std::size_t>(n);
        }
        return true;
      };
      // A pipe holds far less than a block: once the first part is
      // written, the reader has taken all but the last few KiB of it.
      if (writeAll(c.first)) {
        pthread_kill(reader, SIGUSR1);
        writeAll(c.rest);
      }
      ::close(fd);
    });
    const int code = c.entry ? lookUpEntry(fifo.c_str(), c.entry) : countTokens(fifo.c_str());
    closeDictionary();
    writer.join();
    std::remove(fifo.c_str());
    EXPECT_EQ(code, c.entry ? lookupInterrupted : -1);
    // The block being read when the signal came, and what the pipe holds.
    EXPECT_LT(written, c.first.size() + 2 * tokenBlockSize) << "the scan went on reading after the request";
    EXPECT_EQ(scanStopRequested, 1);
    scanStopRequested = 0;
    EXPECT_EQ(token, "old");
    EXPECT_EQ(category, "older");
    EXPECT_EQ(tokenCount, 3);
    EXPECT_EQ(scanIndex, 7);
  }
  sigaction(SIGUSR1, &oldStop, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
}

// ---------------------------------------------------------------------------
// Generated scenarios: one dictionary, counted once, several lookups, with
// the file changed now and then behind the count's back.

enum class ScenarioKind { small, medium, denseHeaders, nearMisses, longTokens, oneEdge, twoEdges };

// Reads a number from the environment, or returns fallback.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// Builds the scenario's dictionary of the given kind; returns it.
ShapedDictionary generateForKind(ScenarioKind kind, SeededRandom& random) {
  switch (kind) {
    case ScenarioKind::small: return generateSmallDictionary(random, 5, 4);
    case ScenarioKind::medium: return generateSmallDictionary(random, 40, 60);
    // Hundreds of sections of an item or two: chunk after chunk full of
    // header markers, category names and items after them.
    case ScenarioKind::denseHeaders: return generateSmallDictionary(random, 600, 1);
    case ScenarioKind::nearMisses: return generateNearMissDictionary(random);
    case ScenarioKind::longTokens: return generateLongTokenDictionary(random);
    case ScenarioKind::oneEdge: return generateBlockEdgeDictionary(random, 1);
    case ScenarioKind::twoEdges: return generateBlockEdgeDictionary(random, 2);
  }
  return {};
}

// The state of one scenario, for both lookups side by side.
struct Scenario {
  std::string path;
  SeededRandom random;
  RefDictionary reference;
  std::string log;                  // every step so far, for a failure message
  std::vector<std::string> tokens;  // tokens of every version of the file
  std::vector<std::string> preferred;
  bool fileMissing = false;         // removed, or a directory in its place
};

// Records the bytes written as the dictionary in the scenario's log.
void logWrite(Scenario& scenario, const char* what, std::string_view bytes) {
  scenario.log += std::string("  ") + what + ": " + escapeBytes(bytes, 600) + "\n";
}

// Writes a new version of the file and remembers its tokens as entries.
void writeVersion(Scenario& scenario, const char* what, const ShapedDictionary& dictionary) {
  writeDictionary(scenario.path, dictionary.bytes);
  logWrite(scenario, what, dictionary.bytes);
  scenario.tokens.insert(scenario.tokens.end(), dictionary.tokens.begin(), dictionary.tokens.end());
  scenario.fileMissing = false;
}

// Counts with both and compares; returns false on a mismatch.
bool compareCount(Scenario& scenario) {
  const Outcome fast = countWith(false, scenario.reference, scenario.path);
  const Outcome plain = countWith(true, scenario.reference, scenario.path);
  scenario.log += "  count -> reference " + describeOutcome(plain) + "\n";
  if (sameOutcome(fast, plain)) return true;
  scenario.log += "  MISMATCH, library " + describeOutcome(fast) + "\n";
  return false;
}

// Looks entry up with both and compares; returns false on a mismatch.
bool compareLookUp(Scenario& scenario, const std::string& entry) {
  const Outcome fastBefore = libraryOutcome(0);
  const RefDictionary plainBefore = scenario.reference;
  const Outcome fast = lookUpWith(false, scenario.reference, scenario.path, entry);
  const Outcome plain = lookUpWith(true, scenario.reference, scenario.path, entry);
  scenario.log += "  look up " + escapeBytes(entry, 120) + " -> reference " +
                  describeOutcome(plain) + "\n";
  bool same = sameOutcome(fast, plain);
  if (scenario.fileMissing) {
    // Nothing can be read: both fail and keep token and category.
    same = same && fast.code == lookupFailed && fast.token == fastBefore.token &&
           fast.category == fastBefore.category && plain.token == plainBefore.token &&
           plain.category == plainBefore.category;
  }
  if (same) return true;
  scenario.log += "  MISMATCH, library " + describeOutcome(fast) + "\n";
  return false;
}

// Changes the file behind the count's back: grown, shrunk, replaced, emptied,
// removed, a directory, or back to the original.
void changeFile(Scenario& scenario, const ShapedDictionary& original, std::string& current) {
  SeededRandom& random = scenario.random;
  switch (pickBelow(random, 9)) {
    case 0: {
      ShapedDictionary more = generateSmallDictionary(random, 3, 4);
      more.bytes = current + "\n" + more.bytes;
      current = more.bytes;
      writeVersion(scenario, "grown at the end to", more);
      break;
    }
    case 1: {
      ShapedDictionary more = generateSmallDictionary(random, 3, 4);
      more.bytes += "\n" + current;
      current = more.bytes;
      writeVersion(scenario, "grown at the start to", more);
      break;
    }
    case 2: {
      ShapedDictionary shrunk;
      shrunk.bytes = current.substr(0, pickBelow(random, current.size() + 1));
      current = shrunk.bytes;
      writeVersion(scenario, "shrunk to", shrunk);
      break;
    }
    case 3: {
      const ShapedDictionary other = generateSmallDictionary(random, 5, 4);
      current = other.bytes;
      writeVersion(scenario, "replaced by", other);
      break;
    }
    case 4:
      current.clear();
      writeVersion(scenario, "emptied", ShapedDictionary{});
      break;
    case 5:
      clearPath(scenario.path);
      scenario.log += "  removed\n";
      scenario.fileMissing = true;
      break;
    case 6:
      clearPath(scenario.path);
      fs::create_directory(scenario.path);
      scenario.log += "  replaced by a directory\n";
      scenario.fileMissing = true;
      break;
    case 7: {
      ShapedDictionary blank;
      blank.bytes = " \n\t\r\v\f";
      current = blank.bytes;
      writeVersion(scenario, "replaced by whitespace", blank);
      break;
    }
    default:
      current = original.bytes;
      writeVersion(scenario, "back to the original", original);
      break;
  }
}

// Counts the iterations a scan makes before it reads the token at index at
// (a header marker takes three tokens in one iteration); returns the count.
std::int64_t iterationsBefore(const std::vector<std::string>& tokens, std::size_t at) {
  std::int64_t iterations = 0;
  for (std::size_t i = 0; i < at; i += tokens[i] == "#" ? 3 : 1) ++iterations;
  return iterations;
}

// Runs one generated scenario; returns false, with the steps in log, on a mismatch.
bool runScenario(ScenarioKind kind, std::uint64_t seed, const std::string& path, std::string& log) {
  Scenario scenario;
  scenario.path = path;
  scenario.random.state = seed;
  resetLibraryState();
  SeededRandom& random = scenario.random;
  const bool big = kind == ScenarioKind::longTokens || kind == ScenarioKind::oneEdge ||
                   kind == ScenarioKind::twoEdges;

  const ShapedDictionary original = generateForKind(kind, random);
  std::string current = original.bytes;
  scenario.preferred = original.preferred;
  // Now and then the file is empty at start-up and filled before the first lookup.
  const bool filledLater = !big && chance(random, 5);
  if (filledLater) writeVersion(scenario, "empty dictionary", ShapedDictionary{});
  else writeVersion(scenario, "dictionary", original);
  bool same = compareCount(scenario);
  if (filledLater) {
    writeVersion(scenario, "filled with", original);
  } else if (same && scenario.reference.tokenCount != static_cast<std::int64_t>(original.tokens.size())) {
    scenario.log += "  the reference counted " + std::to_string(scenario.reference.tokenCount) +
                    " tokens, the generator wrote " + std::to_string(original.tokens.size()) + "\n";
    same = false;
  }
  const std::uint64_t lookups = big ? 4 + pickBelow(random, 5) : 1 + pickBelow(random, 7);
  for (std::uint64_t i = 0; same && i < lookups; ++i) {
    if (!big && chance(random, 12)) changeFile(scenario, original, current);
    if (big && !original.preferred.empty() && chance(random, 30)) {
      // A bound that stops the scan right at a token by a block edge, so that
      // the token after it is read as the result.
      const std::string& target = original.preferred[pickBelow(random, original.preferred.size())];
      std::size_t at = 0;
      while (at < original.tokens.size() && original.tokens[at] != target) ++at;
      const std::int64_t bound = iterationsBefore(original.tokens, at) +
                                 static_cast<std::int64_t>(pickBelow(random, 3)) - 1;
      scenario.reference.tokenCount = bound;
      tokenCount = bound;
      scenario.log += "  tokenCount set to " + std::to_string(bound) + "\n";
    } else if (chance(random, 4)) {
      // A bound off the real count: near it, far below it, or none at all.
      const auto real = static_cast<std::int64_t>(original.tokens.size());
      const auto bound = static_cast<std::int64_t>(pickBelow(random, 2 * real + 8)) - 3;
      scenario.reference.tokenCount = bound;
      tokenCount = bound;
      scenario.log += "  tokenCount set to " + std::to_string(bound) + "\n";
    }
    if (!big && chance(random, 3)) same = compareCount(scenario);
    if (same) same = compareLookUp(scenario, chooseEntry(random, scenario.tokens, scenario.preferred));
  }
  log = scenario.log;
  return same;
}

// Runs count scenarios of one kind, each from its own seed; reports the first mismatches.
void runScenarios(ScenarioKind kind, int stream, int count, const std::string& path) {
  const std::uint64_t master = environmentNumber("E2V_ORACLE_SEED", 20261222);
  const std::uint64_t only = environmentNumber("E2V_ORACLE_ONLY", UINT64_MAX);
  int mismatches = 0;
  for (int i = 0; i < count && mismatches < 3; ++i) {
    if (only != UINT64_MAX && only != static_cast<std::uint64_t>(i)) continue;
    const std::uint64_t seed =
        mixSeed(mixSeed(master, static_cast<std::uint64_t>(stream)), static_cast<std::uint64_t>(i));
    std::string log;
    if (!runScenario(kind, seed, path, log)) {
      ++mismatches;
      ADD_FAILURE() << "library and reference disagree; reproduce with E2V_ORACLE_SEED=" << master
                    << " E2V_ORACLE_ONLY=" << i << " (scenario seed " << seed << ")\n"
                    << log;
    }
  }
}

// Each scan kernel gets dictionaries of its own seeds.
TEST_P(LookupOracleTest, SmallDictionariesAgree) {
  runScenarios(ScenarioKind::small, 16 * 1 + GetParam(), 3000, path);
}

TEST_P(LookupOracleTest, MediumDictionariesAgree) {
  runScenarios(ScenarioKind::medium, 16 * 2 + GetParam(), 200, path);
}

TEST_P(LookupOracleTest, DictionariesDenseWithHeadersAgree) {
  runScenarios(ScenarioKind::denseHeaders, 16 * 6 + GetParam(), 300, path);
}

TEST_P(LookupOracleTest, DictionariesDenseWithNearMissesAgree) {
  runScenarios(ScenarioKind::nearMisses, 16 * 7 + GetParam(), 300, path);
}

TEST_P(LookupOracleTest, TokensLongerThanTheBufferAgree) {
  runScenarios(ScenarioKind::longTokens, 16 * 3 + GetParam(), 8, path);
}

TEST_P(LookupOracleTest, TokensAcrossOneBlockEdgeAgree) {
  runScenarios(ScenarioKind::oneEdge, 16 * 4 + GetParam(), 10, path);
}

TEST_P(LookupOracleTest, TokensAcrossTwoBlockEdgesAgree) {
  runScenarios(ScenarioKind::twoEdges, 16 * 5 + GetParam(), 6, path);
}

INSTANTIATE_TEST_SUITE_P(EveryScanner, LookupOracleTest,
                         ::testing::Values(scanPortable, scanSse2, scanAvx2, scanAvx512),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return kernelName(info.param);
                         });

}  // namespace
