// The program on a real terminal: a pseudo-terminal, line by line as a user
// types.  Before anything is typed, each prompt must already be on the
// screen; a line of three words gives three prompts and three results; the
// end-of-file character (Ctrl-D) at a prompt ends the run like "#q"; closing
// the terminal (SIGHUP) saves the composition, and the process ends by SIGHUP.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

constexpr int stepTimeoutMs = 10000;  // generous for sanitizer builds; a missing flush fails here

// A program running on the slave side of a pseudo-terminal.
struct Terminal {
  int master = -1;      // the terminal as the user sees it
  pid_t pid = -1;       // the program
  std::string screen;   // everything the program wrote so far
  char endOfFile = 4;   // the terminal's end-of-file character
};

// Starts the program in dir on a new pseudo-terminal with echo and output
// processing off, so that the screen holds exactly the program's bytes;
// returns the terminal (pid -1 on failure).
Terminal startOnTerminal(const std::string& dir) {
  Terminal term;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  pid_t pid = forkpty(&term.master, nullptr, nullptr, &size);
  if (pid == 0) {
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) == 0) {
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    if (chdir(dir.c_str()) == 0) execl(E2V_PROGRAM, E2V_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  term.pid = pid;
  termios mode{};
  if (pid > 0 && tcgetattr(term.master, &mode) == 0) term.endOfFile = static_cast<char>(mode.c_cc[VEOF]);
  return term;
}

// Reads from the terminal until the screen holds expected, shows something
// else, the program closes the terminal, or the time is up; returns true
// when the screen is exactly expected.
bool waitForScreen(Terminal& term, const std::string& expected) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepTimeoutMs);
  while (term.screen.size() < expected.size() && expected.compare(0, term.screen.size(), term.screen) == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{term.master, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t got = read(term.master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the program closed its terminal
    term.screen.append(buffer, static_cast<std::size_t>(got));
  }
  return term.screen == expected;
}

// Types bytes on the terminal; returns true when all were sent.
bool typeOn(const Terminal& term, const std::string& bytes) {
  return write(term.master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// How the program ended.
struct Ending {
  int status = -1;  // the exit status, or -1 if it did not exit by itself
  int signal = 0;   // the signal that ended it, or 0
};

// Waits for the program to close the terminal and exit, killing it after
// the time limit; returns how it ended.
Ending finishTerminal(Terminal& term) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stepTimeoutMs);
  for (;;) {
    pollfd fd{term.master, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buffer[4096];
      ssize_t got = read(term.master, buffer, sizeof buffer);
      if (got > 0) term.screen.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (waitpid(term.pid, &status, WNOHANG) == term.pid) {
      if (term.master >= 0) close(term.master);
      return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(term.pid, SIGKILL);
      waitpid(term.pid, &status, 0);
      if (term.master >= 0) close(term.master);
      return {};
    }
  }
}

// One step of a session: type a line (or the end-of-file character), then
// the screen must show what it showed before plus shows, with nothing more
// typed.
struct Step {
  std::string type;     // the bytes typed; empty for the first look at the screen
  std::string shows;    // what the screen gains
  bool endOfFile = false;  // type the terminal's end-of-file character after type
  bool hangUp = false;     // then close the terminal, as a closed window does
};

// A whole session on the terminal.
struct TerminalCase {
  const char* name;
  std::vector<Step> steps;
  std::map<std::string, std::string> files = {};  // files left besides units.dat
  int endedBy = 0;                                // the signal the program must end by, or 0: exit status 0
};

const std::vector<TerminalCase> terminalCases = {
    {.name = "every_prompt_is_shown_before_the_program_waits",
     .steps = {{"", plainStart},
               {"n\n", P},
               {"cat\n", "ka CAT:noun\n" + P},
               {"horse\n", notFound + P},
               {"#h\n", helpOutput() + P},
               {"#q\n", farewell}}},
    {.name = "compose_prompts_are_shown_before_the_program_waits",
     .steps = {{"", plainStart},
               {"y\n", fileQuestion},
               {"#\n", P0},
               {"cat\n", "ka\n" + P0},
               {"#q\n", farewell}}},
    {.name = "three_words_on_one_line_give_three_prompts_and_results",
     .steps = {{"", plainStart},
               {"n\n", P},
               {"cat dog run\n", "ka CAT:noun\n" + P + "to CAT:noun\n" + P + "mi CAT:verb\n" + P},
               {"#q\n", farewell}}},
    {.name = "end_of_file_at_the_plain_prompt_says_goodbye",
     .steps = {{"", plainStart}, {"n\n", P}, {"cat\n", "ka CAT:noun\n" + P}, {"", farewell, true}}},
    {.name = "end_of_file_at_the_compose_prompt_writes_the_file",
     .steps = {{"", plainStart},
               {"y\n", fileQuestion},
               {"out.txt\n", P0},
               {"cat\n", "ka\n" + P0},
               {"#w\n", P0},
               {"dog\n", "ka to\n" + P0},
               {"", farewell, true}},
     .files = {{"out.txt", "ka to"}}},
    {.name = "closing_the_terminal_at_the_compose_prompt_saves_the_composition",
     .steps = {{"", plainStart},
               {"y\n", fileQuestion},
               {"out.txt\n", P0},
               {"cat\n", "ka\n" + P0},
               {"#w\n", P0},
               {"dog\n", "ka to\n" + P0},
               {"", "", false, true}},
     .files = {{"out.txt", "ka to"}},
     .endedBy = SIGHUP},
    {.name = "end_of_file_at_the_mode_question_says_goodbye",
     .steps = {{"", plainStart}, {"", farewell, true}}},
    {.name = "end_of_file_at_the_file_question_writes_no_file",
     .steps = {{"", plainStart}, {"y\n", fileQuestion}, {"", farewell, true}}},
    // The first Ctrl-D hands over the word typed so far and the word waits
    // for its end; the second ends the input: the word is looked up, then
    // the run ends at the next prompt without a third.
    {.name = "word_ended_by_end_of_file_is_looked_up_before_goodbye",
     .steps = {{"", plainStart}, {"n\n", P}, {"cat", "", true}, {"", "ka CAT:noun\n" + P + farewell, true}}},
};

class TerminalSession : public SandboxTestWithParam<TerminalCase> {};

TEST_P(TerminalSession, ShowsEachPromptBeforeWaiting) {
  const TerminalCase& session = GetParam();
  ASSERT_TRUE(putDictionary(sampleUnits));
  Terminal term = startOnTerminal(box.dir);
  if (term.pid < 0) {
    FAIL() << "forkpty failed";
  }
  std::string expected;
  bool onTrack = true;
  for (const Step& step : session.steps) {
    bool typed = typeOn(term, step.type);
    if (step.endOfFile) typed = typed && typeOn(term, std::string(1, term.endOfFile));
    if (step.hangUp) {
      // The program's controlling terminal hangs up: it gets SIGHUP.
      close(term.master);
      term.master = -1;
      continue;
    }
    expected += step.shows;
    onTrack = typed && waitForScreen(term, expected);
    EXPECT_TRUE(onTrack) << "after typing \"" << step.type << (step.endOfFile ? "<EOF>" : "")
                         << "\" the screen does not show what it should, without anything more typed";
    if (!onTrack) break;
  }
  Ending ending = finishTerminal(term);
  std::map<std::string, std::string> files = readFilesIn(box);
  EXPECT_EQ(term.screen, expected);
  if (onTrack) {
    EXPECT_EQ(ending.signal, session.endedBy);
    if (session.endedBy == 0) {
      EXPECT_EQ(ending.status, 0);
    }
    EXPECT_EQ(files, session.files);
  }
}

// Prints a case as its name in test reports.
void PrintTo(const TerminalCase& c, std::ostream* stream) { *stream << c.name; }

INSTANTIATE_TEST_SUITE_P(Terminal, TerminalSession, testing::ValuesIn(terminalCases), NameOfCase());

}  // namespace
