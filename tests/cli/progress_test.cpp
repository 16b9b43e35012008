// The progress line of english2velorin-check and english2velorin-lookup:
// its text for sizes at the edges of each unit, then both tools end to end
// with standard error on a pseudo-terminal and the dictionary a FIFO that is
// fed in two parts with a pause longer than the delay between them, so that
// the line is drawn once the second part is read.  The terminal must show
// that line and its erasure and nothing else, standard output must be what
// it is without a terminal, and with standard error a pipe nothing is
// written to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/progress.h"
#include "e2e.h"
#include "sandbox_test.h"

namespace {

constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;

// ---- the text of the line --------------------------------------------------

struct DescribeCase {
  const char* name;
  std::uint64_t done;
  std::uint64_t total;  // 0: not known
  const char* text;
};

const DescribeCase describeCases[] = {
    {"NothingReadYet", 0, 0, "0 B read"},
    {"BytesUpToAKibibyte", 1023, 0, "1023 B read"},
    {"AKibibyteWithItsTenth", KiB, 0, "1.0 KiB read"},
    {"TenthsCutNotRounded", 10 * KiB - 1, 0, "9.9 KiB read"},
    {"WholeUnitsFromTen", 10 * KiB, 0, "10 KiB read"},
    {"NeverATenthUnitOfAThousand", MiB - 1, 0, "1023 KiB read"},
    {"TheLargestSize", UINT64_MAX, 0, "15 EiB read"},
    {"PartOfAKnownSize", 412 * MiB, GiB, "412 MiB of 1.0 GiB (40%)"},
    {"NothingOfAKnownSize", 0, 5 * GiB + 512 * MiB, "0 B of 5.5 GiB (0%)"},
    {"AByteShortIsNotAll", GiB - 1, GiB, "1023 MiB of 1.0 GiB (99%)"},
    {"AllOfIt", GiB, GiB, "1.0 GiB of 1.0 GiB (100%)"},
    {"AFileThatGrewWhileRead", 2 * GiB, GiB, "2.0 GiB of 1.0 GiB (100%)"},
    {"PercentOfTheLargestSizes", UINT64_MAX / 2, UINT64_MAX, "7.9 EiB of 15 EiB (49%)"},
};

// Prints a case as its name in test reports.
void PrintTo(const DescribeCase& row, std::ostream* stream) { *stream << row.name; }

class DescribeProgress : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeProgress, TellsTheSizesInTheirUnits) {
  EXPECT_EQ(describeProgress(GetParam().done, GetParam().total), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Progress, DescribeProgress, testing::ValuesIn(describeCases), NameOfCase());

// ---- the tools on a terminal -----------------------------------------------

// Bytes of the fed dictionary, both parts; the line drawn after the pause
// says "200 KiB read".
constexpr std::size_t fedBytes = 200 * KiB;
// The pause between the parts: well past the delay.
constexpr std::chrono::milliseconds feedPause = progressDelay + std::chrono::milliseconds(1000);

// The first part of the fed dictionary: a section of distinct pairs, one of
// them "water fufo", padded with line ends so that rest follows it to make
// fedBytes in all; returns it.
std::string firstPart(const std::string& rest) {
  std::string first = "# noun\nwater fufo\n";
  char pair[32];
  for (int i = 0; first.size() + 14 + rest.size() < fedBytes; ++i) {
    std::snprintf(pair, sizeof pair, "t%05d r%05d\n", i, i);
    first += pair;
  }
  first.append(fedBytes - first.size() - rest.size(), '\n');
  return first;
}

// The end of the fed dictionary: a term met again (a finding for the
// checker), and the closing header unless the tool is to wait for more.
std::string lastPart(bool closed) { return closed ? "water again\n# #end\n" : "water again\n"; }

// Writes a dictionary into a FIFO in two parts with a pause between them,
// from a thread of its own, so that the tool reading it draws its line
// when the second part comes; with holdOpen the FIFO stays open after it
// until the tool is gone, so that the tool waits for more.
class SlowFeed {
 public:
  SlowFeed(std::string path, std::string first, std::string rest, bool holdOpen)
      : writer([=] { feed(path, first, rest, holdOpen); }) {}
  ~SlowFeed() { writer.join(); }

 private:
  static void feed(const std::string& path, const std::string& first, const std::string& rest, bool holdOpen) {
    // Opened only once the tool reads it, and given up if it never does.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    // The write ends once the tool has read all but what the pipe holds, so
    // the pause starts after its reading began.
    if (writeInPieces(fd, first, {first.size()})) {
      std::this_thread::sleep_for(feedPause);
      // One write of less than PIPE_BUF: the tool reads it in one block.
      if (writeInPieces(fd, rest, {rest.size()}) && holdOpen) {
        pollfd gone{fd, 0, 0};
        poll(&gone, 1, 30000);  // POLLERR once the reader is gone
      }
    }
    close(fd);
  }

  std::thread writer;
};

// One of the tools, and how the tests run it.
struct ToolCase {
  const char* name;
  const char* program;
  std::vector<std::string> arguments;
  int signal;  // what ends it in the signal test
};

// Prints a case as its name in test reports.
void PrintTo(const ToolCase& tool, std::ostream* stream) { *stream << tool.name; }

const ToolCase lookupTool{"Lookup", E2V_LOOKUP_PROGRAM, {"water", "xyzzy"}, SIGINT};
const ToolCase checkTool{"Check", E2V_CHECK_PROGRAM, {}, SIGTERM};
const ToolCase toolCases[] = {lookupTool, checkTool};

// Tells a tool's name as its messages begin with it; returns it.
std::string programNameOf(const ToolCase& tool) {
  std::string path = tool.program;
  return path.substr(path.rfind('/') + 1);
}

// Tells the line the tool draws once the whole fed dictionary is read,
// ending in the erasure of the rest of the row; returns it.
std::string fedLine(const ToolCase& tool) {
  return "\r" + programNameOf(tool) + ": units.dat: 200 KiB read\033[K";
}

// Tells whether screen holds nothing but drawings of the tool's progress
// line for units.dat (read from a FIFO), each count it has read, and after
// them what after says (a regular expression); returns the answer.
bool onlyProgressLines(const ToolCase& tool, const std::string& screen, const std::string& after = "") {
  const std::regex drawings("(\r" + programNameOf(tool) + ": units\\.dat: [0-9.]+ (B|KiB|MiB) read\033\\[K)*" + after);
  return std::regex_match(screen, drawings);
}

class ProgressOnTerminal : public SandboxTestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    signal(SIGPIPE, SIG_IGN);  // the feed writes on after a tool that stopped reading
  }

  // Runs the tool on a fed FIFO dictionary as plan says (the tool and its
  // arguments filled in); returns what it produced.
  RunResult runFed(RunPlan plan, bool closed, bool holdOpen = false) {
    const std::string path = pathIn(box, "units.dat");
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
      RunResult failed;
      failed.err = "could not make the FIFO";
      return failed;
    }
    plan.program = GetParam().program;
    plan.arguments = GetParam().arguments;
    const std::string rest = lastPart(closed);
    SlowFeed feed(path, firstPart(rest), rest, holdOpen);
    return runProgram(box.dir, plan);
  }
};

TEST_P(ProgressOnTerminal, DrawnAfterTheDelayAndErasedAtTheEnd) {
  RunPlan onTerminal;
  onTerminal.terminal = TerminalKind::standardError;
  const RunResult shown = runFed(onTerminal, true);
  ASSERT_EQ(describeAbnormalEnd(shown), "");
  const RunResult piped = runFed(RunPlan{}, true);
  ASSERT_EQ(describeAbnormalEnd(piped), "");

  // The line of the whole file, then the erasure; before it, at most lines
  // of a machine so slow that a second passed within the first part.
  const std::string last = fedLine(GetParam()) + "\r\033[K";
  ASSERT_GE(shown.screen.size(), last.size()) << shown.screen;
  EXPECT_EQ(shown.screen.substr(shown.screen.size() - last.size()), last);
  EXPECT_TRUE(onlyProgressLines(GetParam(), shown.screen.substr(0, shown.screen.size() - last.size())))
      << shown.screen;
  EXPECT_EQ(shown.err, "");

  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(shown.out, piped.out);
  EXPECT_EQ(shown.exitStatus, piped.exitStatus);
  EXPECT_FALSE(piped.out.empty());
}

TEST_P(ProgressOnTerminal, NothingForWorkShorterThanTheDelay) {
  ASSERT_TRUE(putDictionary(firstPart(lastPart(true)) + lastPart(true)));
  RunPlan plan;
  plan.program = GetParam().program;
  plan.arguments = GetParam().arguments;
  plan.terminal = TerminalKind::standardError;
  const RunResult result = runProgram(box.dir, plan);
  ASSERT_EQ(describeAbnormalEnd(result), "");
  EXPECT_EQ(result.screen, "");
  EXPECT_FALSE(result.out.empty());
}

TEST_P(ProgressOnTerminal, ErasedWhenASignalEndsTheTool) {
  // The tool waits for more of the file with its line on the screen.
  RunPlan plan;
  plan.terminal = TerminalKind::standardError;
  plan.marker = "\033[K";
  plan.markerOnScreen = true;
  plan.hookAfter = 1;
  plan.signalAtHook = GetParam().signal;
  const RunResult result = runFed(plan, false, true);
  ASSERT_EQ(describeAbnormalEnd(result, GetParam().signal), "");
  EXPECT_EQ(result.termSignal, GetParam().signal);
  // One line (the first drawn sends the signal), erased.
  EXPECT_TRUE(onlyProgressLines(GetParam(), result.screen, "\r\033\\[K")) << result.screen;
  EXPECT_EQ(std::count(result.screen.begin(), result.screen.end(), '\r'), 2) << result.screen;
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressOnTerminal, testing::ValuesIn(toolCases), NameOfCase());

// The checker writes its findings while it reads: on the terminal that
// shows the line, each finding starts on the row the line is erased from.
class CheckerOnOneTerminal : public SandboxTest {};

TEST_F(CheckerOnOneTerminal, FindingsStartOnTheErasedRow) {
  signal(SIGPIPE, SIG_IGN);
  const std::string path = pathIn(box, "units.dat");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  RunPlan plan;
  plan.program = E2V_CHECK_PROGRAM;
  plan.terminal = TerminalKind::standardErrorAndOutput;
  RunResult shown;
  {
    SlowFeed feed(path, firstPart(lastPart(true)), lastPart(true), false);
    shown = runProgram(box.dir, plan);
  }
  ASSERT_EQ(describeAbnormalEnd(shown), "");
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(putDictionary(firstPart(lastPart(true)) + lastPart(true)));
  const RunResult piped = runCommand(box.dir, E2V_CHECK_PROGRAM, {});
  ASSERT_FALSE(piped.out.empty());

  const ToolCase& checker = checkTool;
  const std::string last = fedLine(checker) + "\r\033[K" + piped.out;
  ASSERT_GE(shown.screen.size(), last.size()) << shown.screen;
  EXPECT_EQ(shown.screen.substr(shown.screen.size() - last.size()), last);
  EXPECT_TRUE(onlyProgressLines(checker, shown.screen.substr(0, shown.screen.size() - last.size())))
      << shown.screen;
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(shown.exitStatus, piped.exitStatus);
}

}  // namespace
