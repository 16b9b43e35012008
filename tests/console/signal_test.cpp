// Signals, end to end: SIGHUP and SIGTERM end the dialogue as the end of
// input does at that point (the chosen file written as at "#q" from a
// prompt, no file from a start-up question), nothing more reaches standard
// output, and the process then ends by the same signal; a long lookup is
// abandoned for it.  SIGINT ends the process at once and leaves the chosen
// file as it was; a signal ignored from the start stays ignored.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

constexpr std::int64_t MiB = std::int64_t{1} << 20;

const std::string units =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "# prefix\n"
    "not ne\n"
    "# #end\n";

const std::vector<SessionCase> signalCases = {
    {.name = "sigterm_at_the_compose_prompt_saves_the_file_as_at_quit",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat #w dog not\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + "ka ne-EDIT-to\n" + PP,
     .endedBy = SIGTERM,
     .files = {{"out.txt", "ka to"}},
     .change = {.afterPrompts = 5, .marker = composeMarker, .signal = SIGTERM}},
    {.name = "sighup_at_the_compose_prompt_replaces_an_older_file",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat #w dog #g\n",
     .out = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + P0,
     .endedBy = SIGHUP,
     .files = {{"out.txt", "ka to \n"}},
     .prepared = {{"out.txt", "an older text\n"}},
     .change = {.afterPrompts = 5, .marker = composeMarker, .signal = SIGHUP}},
    {.name = "sigterm_at_the_plain_prompt_ends_without_the_farewell",
     .dictionary = dictionaryOf(units),
     .input = "n\ncat\n",
     .out = plainStart + P + "ka CAT:noun\n" + P,
     .endedBy = SIGTERM,
     .change = {.afterPrompts = 2, .signal = SIGTERM}},
    {.name = "sigterm_at_the_mode_question_writes_nothing_more",
     .dictionary = dictionaryOf(units),
     .input = "",
     .out = plainStart,
     .endedBy = SIGTERM,
     .change = {.afterPrompts = 1, .marker = modeQuestion, .signal = SIGTERM}},
    {.name = "sighup_at_the_file_question_writes_no_file",
     .dictionary = dictionaryOf(units),
     .input = "y\n",
     .out = composeStart,
     .endedBy = SIGHUP,
     .change = {.afterPrompts = 1, .marker = fileQuestion, .signal = SIGHUP}},
    {.name = "sigint_leaves_the_old_file_as_it_was",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat\n",
     .out = composeStart + P0 + "ka\n" + P0,
     .endedBy = SIGINT,
     .files = {{"out.txt", "an older text\n"}},
     .prepared = {{"out.txt", "an older text\n"}},
     .change = {.afterPrompts = 2, .marker = composeMarker, .signal = SIGINT}},
    // A dictionary that is a FIFO no one writes makes the program wait, as
    // for a word typed; an end signal ends that wait as it ends the other.
    {.name = "sigterm_while_the_fifo_dictionary_is_counted_ends_the_wait",
     .dictionary = dictionaryFifo(),
     .input = "",
     .out = banner(),
     .endedBy = SIGTERM,
     .change = {.afterPrompts = 1, .marker = banner(), .signal = SIGTERM}},
    {.name = "sigterm_while_a_lookup_waits_for_the_fifo_saves_the_file",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat\n",
     .out = composeStart + P0 + "ka\n" + P0,
     .endedBy = SIGTERM,
     .files = {{"out.txt", "ka"}},
     .change = {.afterPrompts = 2, .marker = composeMarker, .fifoDictionary = true, .restInput = "dog\n",
                .lateSignal = SIGTERM}},
    {.name = "sighup_ignored_from_the_start_as_under_nohup_stays_ignored",
     .dictionary = dictionaryOf(units),
     .input = "y\nout.txt\ncat\n",
     .out = composeStart + P0 + "ka\n" + P0 + "kato\n" + P0 + farewell,
     .ignoredSignal = SIGHUP,
     .files = {{"out.txt", "kato"}},
     .change = {.afterPrompts = 2, .marker = composeMarker, .restInput = "dog\n#q\n", .signal = SIGHUP}},
};

class SignalSession : public testing::TestWithParam<SessionCase> {};

TEST_P(SignalSession, EndsAsTheSignalRequires) { checkSession(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Signal, SignalSession, testing::ValuesIn(signalCases), NameOfCase());

// ---- a signal in the middle of a save --------------------------------------

using SignalDuringSave = SandboxTest;

// The chosen file is a FIFO, and the composition's finished line fills a
// pipe exactly: its write goes through, and the write of the unfinished word
// after it waits for the reader.  SIGTERM comes then.  The save must go on
// to its end, and only then the process ends by the signal.
TEST_F(SignalDuringSave, SigtermLetsTheSaveFinish) {
  const std::size_t pipeBytes = 65536;               // what a pipe holds
  const std::string line(pipeBytes - 2, 'r');        // with its blank and newline: one pipe
  ASSERT_TRUE(putDictionary("# noun\ncat ka\ndog " + line + "\n# #end\n"));
  ASSERT_EQ(mkfifo(pathIn(box, "pipe").c_str(), 0644), 0);
  int reader = open(pathIn(box, "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fcntl(reader, F_GETPIPE_SZ), 0);
  ASSERT_EQ(static_cast<std::size_t>(fcntl(reader, F_GETPIPE_SZ)), pipeBytes) << "a pipe of another size";

  RunPlan plan;
  plan.input = "y\npipe\ndog #g cat\n#q\n";
  plan.marker = composeMarker;
  plan.hookAfter = 4;  // the prompt that reads "#q"
  plan.timeoutSeconds = 60;
  std::size_t pendingAtSignal = 0;
  std::string received;
  plan.watch = [&](pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int pending = 0;
    while (ioctl(reader, FIONREAD, &pending) == 0 && static_cast<std::size_t>(pending) < pipeBytes &&
           std::chrono::steady_clock::now() < deadline)
      usleep(500);
    pendingAtSignal = static_cast<std::size_t>(pending);
    usleep(50 * 1000);  // time to reach the write that waits
    kill(pid, SIGTERM);
    usleep(50 * 1000);  // time for the signal to cut that write short, were it let through
    // Now read everything, to the end that the program's close makes.
    fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    ssize_t got;
    while ((got = read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(got));
  };
  RunResult run = runProgram(box.dir, plan);
  close(reader);

  ASSERT_EQ(describeAbnormalEnd(run, SIGTERM), "") << "standard output so far:\n" << run.out.substr(0, 200);
  ASSERT_EQ(pendingAtSignal, pipeBytes) << "the save never filled the pipe";
  EXPECT_EQ(firstDifference(received, line + " \nka"), "") << "what the reader of the FIFO got";
  EXPECT_EQ(firstDifference(run.out, composeStart + P0 + line + "\n" + P0 + P0 + line + " \nka\n" + P0), "");
  EXPECT_EQ(run.err, "");
}

// Tells whether the directory holds a file whose name begins with prefix.
bool holdsFileBeginning(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* item = readdir(d))
    if (std::string(item->d_name).rfind(prefix, 0) == 0) found = true;
  closedir(d);
  return found;
}

// Tells whether process pid writes a temporary file in dir: one named
// beginning with ".english2velorin-", or one with no name, open in the
// process.
bool writesTemporaryIn(pid_t pid, const std::string& dir) {
  if (holdsFileBeginning(dir, ".english2velorin-")) return true;
  // The links name the file by its resolved path.
  std::error_code error;
  const std::string resolved = std::filesystem::canonical(dir, error).string();
  return holdsOpenFile(pid, [&resolved](const std::string& path) {
    return path.rfind(resolved + "/", 0) == 0 && path.ends_with(" (deleted)");
  });
}

// A signal that ends the process while a composition of 32 MiB goes to its
// temporary file: the process ends by it, the old file stays as it was, and
// nothing is left beside it, whether the signal can be caught (the named
// temporary file is removed on the way out) or not (the file has no name
// until its text is complete).  A file grown past the process's limit ends
// it by SIGXFSZ the same way.
struct SaveSignalCase {
  const char* name;
  int signal;               // sent once the temporary file is being written; 0: none
  std::size_t fileLimit;    // RLIMIT_FSIZE; 0: none
  int endedBy;
};

const SaveSignalCase saveSignalCases[] = {
    {"sigint", SIGINT, 0, SIGINT},
    {"sigquit", SIGQUIT, 0, SIGQUIT},
    {"sigkill", SIGKILL, 0, SIGKILL},
    {"file_size_limit", 0, 1 << 20, SIGXFSZ},
};

class SignalMidSave : public SandboxTestWithParam<SaveSignalCase> {};

TEST_P(SignalMidSave, KeepsTheOldFileAndLeavesNothingBeside) {
  const SaveSignalCase& c = GetParam();
  const std::string bigResult(32 * MiB, 'r');
  ASSERT_TRUE(putDictionary("# noun\ncat ka\ndog " + bigResult + "\n# #end\n"));
  ASSERT_TRUE(putFile("out.txt", "an older text\n"));

  RunPlan plan;
  plan.input = "y\nout.txt\ndog\n#q\n";
  plan.marker = composeMarker;
  plan.hookAfter = 2;  // the prompt that reads "#q"
  plan.timeoutSeconds = 120;
  plan.outputLimit = 2 * bigResult.size();
  plan.fileSizeLimit = c.fileLimit;
  bool sawTemporary = c.signal == 0;
  plan.watch = [&](pid_t pid) {
    if (c.signal == 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(sawTemporary = writesTemporaryIn(pid, box.dir)) && std::chrono::steady_clock::now() < deadline)
      usleep(200);
    kill(pid, c.signal);
  };
  RunResult run = runProgram(box.dir, plan);
  std::map<std::string, std::string> files = readFilesIn(box);

  ASSERT_TRUE(sawTemporary) << "the save never showed its temporary file";
  ASSERT_EQ(describeAbnormalEnd(run, c.endedBy), "") << "standard output so far:\n" << run.out.substr(0, 200);
  EXPECT_EQ(firstDifference(run.out, composeStart + P0 + bigResult + "\n" + P0), "");
  EXPECT_EQ(run.err, "");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"out.txt"}) << "the files left in the working directory";
  EXPECT_EQ(files["out.txt"], "an older text\n");
  EXPECT_FALSE(holdsFileBeginning(box.dir, ".english2velorin-"));
}

INSTANTIATE_TEST_SUITE_P(Signal, SignalMidSave, testing::ValuesIn(saveSignalCases), NameOfCase());


// ---- a signal in the middle of a long lookup ------------------------------

// Tells how many bytes process pid has read so far, by /proc/PID/io (also
// while it is a zombie); returns the count, or -1 when it cannot be read.
std::int64_t bytesReadBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::int64_t value = -1;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

using SignalDuringLookup = SandboxTest;

// About 300 MiB of sections of one pair each: header markers make the scan
// visit every section, so one lookup takes a good part of a second.  The
// term typed last is found only at the very end.
TEST_F(SignalDuringLookup, SigtermAbandonsALongLookupAndSavesTheComposition) {
  const std::string head = "# noun\ncat ka\ndog to\n";
  const Piece bulk{"# c xy zw\n", 30'000'000};
  const std::string tail = "far fa\n# #end\n";
  ASSERT_TRUE(putDictionary({{head}, bulk, {tail}}));
  const std::int64_t dictionaryBytes =
      static_cast<std::int64_t>(head.size() + bulk.text.size() * bulk.times + tail.size());

  RunPlan plan;
  plan.input = "y\nout.txt\ncat #w dog\nfar\n";
  plan.marker = composeMarker;
  plan.hookAfter = 4;  // the prompt before "far": the count is done, the lookup about to start
  plan.timeoutSeconds = 180;
  std::int64_t readAtSignal = -1;
  std::int64_t readInAll = -1;
  plan.watch = [&](pid_t pid) {
    // The signal goes once the lookup has read 4 MiB past the count.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::int64_t got = 0;
    while ((got = bytesReadBy(pid)) >= 0 && got < dictionaryBytes + 4 * MiB &&
           std::chrono::steady_clock::now() < deadline)
      usleep(200);
    readAtSignal = got;
    kill(pid, SIGTERM);
    // Wait for the program to end, leaving it unreaped so that its count stays readable.
    for (;;) {
      siginfo_t info{};  // si_pid stays 0 while the program runs
      if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0 || info.si_pid != 0 ||
          std::chrono::steady_clock::now() >= deadline)
        break;
      usleep(1000);
    }
    readInAll = bytesReadBy(pid);
  };
  RunResult run = runProgram(box.dir, plan);
  std::map<std::string, std::string> files = readFilesIn(box);

  ASSERT_EQ(describeAbnormalEnd(run, SIGTERM), "") << "standard output so far:\n" << run.out;
  ASSERT_LT(readAtSignal, 2 * dictionaryBytes) << "the lookup had ended before the signal could be sent";
  EXPECT_EQ(run.out, composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"out.txt", "ka to"}}));
  // The scan looks at the signal once a block: it stops within a few of them.
  EXPECT_LE(readInAll, readAtSignal + 4 * MiB) << "bytes read: " << readInAll << " of " << 2 * dictionaryBytes
                                               << " for the count and a whole lookup";
}

}  // namespace
