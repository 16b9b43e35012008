// End-to-end runner for the english2velorin executable and the other
// programs: sandbox directories, bytes given as pieces, a fork/exec runner
// with pipes, a timeout and the child's peak memory, and the fixed console
// texts.
#include "e2e.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "dictionary_generator.h"

namespace {

// Counts the non-overlapping occurrences of needle in haystack from the
// index from on, and moves from to where the next count must start (so that
// a growing haystack is searched once, a needle cut at its end included);
// returns the count.
int countNewOccurrences(const std::string& haystack, const std::string& needle, std::size_t& from) {
  // An empty needle would be found at from again and again without moving it, so the loop below
  // would never end.
  if (needle.empty()) return 0;
  int count = 0;
  for (std::size_t at = haystack.find(needle, from); at != std::string::npos; at = haystack.find(needle, from)) {
    ++count;
    from = at + needle.size();
  }
  // A match may still be cut off at the end of the haystack, so from moves to the first index
  // where a whole needle no longer fits. With a needle of 3 bytes and a haystack of 10, from
  // becomes 8, and bytes 8 and 9 are searched again once more has arrived. The max keeps from past
  // a match already counted: one that ended at 10 leaves it at 10.
  if (haystack.size() >= needle.size()) from = std::max(from, haystack.size() - needle.size() + 1);
  return count;
}

// Closes fd if it is open and marks it closed.
void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  // The -1 makes a second call harmless, and runProgram's loop takes a negative descriptor to mean
  // that the stream has ended.
  fd = -1;
}

// Reads what is available from fd into target, but no more than target
// may hold in all (most), closing fd at end of file or once target holds
// most bytes.
void drainFd(int& fd, std::string& target, std::size_t most) {
  char buffer[65536];
  // With no room left, got is 0 without a read and the descriptor is closed below. A limit of 0
  // thus closes the stream before a single byte is taken.
  std::size_t room = most > target.size() ? most - target.size() : 0;
  ssize_t got = room > 0 ? read(fd, buffer, std::min(sizeof buffer, room)) : 0;
  if (got > 0) {
    target.append(buffer, static_cast<std::size_t>(got));
    // For a quitting reader this is the moment it goes away: the pipe loses its reader, and the
    // program's next write to it fails or raises SIGPIPE.
    if (target.size() >= most) closeFd(fd);
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    // Besides end of file, this takes in lasting read errors. On Linux the master side of a
    // pseudo-terminal reports EIO, not end of file, once the slave side has no holder left, and
    // that ends the screen here.
    closeFd(fd);
  }
}

// Replaces the child's standard stream target by a file opened with flags;
// returns 0, or -1 on failure.
int redirectToFile(int target, const char* path, int flags) {
  int fd = open(path, flags);
  if (fd < 0) return -1;
  if (dup2(fd, target) < 0) return -1;
  close(fd);
  return 0;
}

#ifndef E2V_PROGRAM_LAUNCHER
#define E2V_PROGRAM_LAUNCHER ""
#endif

// Tells the command of a plan: its program and arguments, or, with no
// program named, the launcher (the emulator command of a cross build, empty
// natively) split into words and the translator's path; returns the words.
std::vector<std::string> commandWords(const RunPlan& plan) {
  std::vector<std::string> words;
  if (!plan.program.empty()) {
    words.push_back(plan.program);
  } else {
    std::string_view launcher = E2V_PROGRAM_LAUNCHER;
    for (std::size_t at = 0; at < launcher.size();) {
      // Without a further space, find gives npos, which min turns into the launcher's size, so the
      // last word ends there. Doubled spaces give empty words, which are skipped: "a  b" yields
      // "a" and "b".
      std::size_t end = std::min(launcher.find(' ', at), launcher.size());
      if (end > at) words.emplace_back(launcher.substr(at, end - at));
      at = end + 1;
    }
    words.emplace_back(E2V_PROGRAM);
  }
  words.insert(words.end(), plan.arguments.begin(), plan.arguments.end());
  return words;
}

// Returns the environment of this process with plan's settings put in,
// each replacing a variable of the same name.
std::vector<std::string> environmentFor(const RunPlan& plan) {
  std::vector<std::string> variables;
  // The '=' stays part of the name, so that "PATH=" does not match a longer name that begins the
  // same way. A setting without '=' has the empty name, because npos + 1 wraps to 0.
  auto nameOf = [](const std::string& setting) { return setting.substr(0, setting.find('=') + 1); };
  for (char** at = environ; *at; ++at) {
    const std::string setting = *at;
    bool replaced = false;
    for (const std::string& given : plan.environment) replaced = replaced || nameOf(given) == nameOf(setting);
    if (!replaced) variables.push_back(setting);
  }
  variables.insert(variables.end(), plan.environment.begin(), plan.environment.end());
  return variables;
}

// In the child: sets up the standard streams (those the plan puts on a
// terminal on terminal, the slave side of a pseudo-terminal) and the
// directory, then runs the command argv with the environment envp (both
// built before the fork; the first word is looked up on PATH when it holds
// no slash); returns only by ending the child with status 127.
[[noreturn]] void execChild(const std::string& dir, const RunPlan& plan, char* const* argv, char* const* envp,
                            int inRead, int outWrite, int errWrite, int terminal) {
  // Either terminal kind takes standard error, and one of them standard output as well. Standard
  // input is not touched here and still follows inputKind.
  if (plan.terminal != TerminalKind::none) errWrite = terminal;
  if (plan.terminal == TerminalKind::standardErrorAndOutput) outWrite = terminal;
  // The runner ignores SIGPIPE, and an ignored signal stays ignored across exec. Without this
  // reset the program would see failing writes where it would normally be ended by the signal. The
  // plan's own ignoredSignal comes after it, so a plan can still ask for SIGPIPE to be ignored.
  signal(SIGPIPE, SIG_DFL);
  if (plan.ignoredSignal != 0) signal(plan.ignoredSignal, SIG_IGN);
  // A signal that dumps core (SIGQUIT, SIGXFSZ) must leave no core file
  // among the files a case checks.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (plan.stackLimit != 0) {
    // Soft and hard limit are set alike, here and below, so that a program without privileges
    // cannot raise its limit again. Limits survive exec, which is why they can be set before the
    // program starts.
    rlimit limit{plan.stackLimit, plan.stackLimit};
    setrlimit(RLIMIT_STACK, &limit);
  }
  if (plan.fileSizeLimit != 0) {
    rlimit limit{plan.fileSizeLimit, plan.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (plan.addressSpaceLimit != 0) {
    rlimit limit{plan.addressSpaceLimit, plan.addressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  int ok = 0;
  if (plan.inputKind == InputKind::devNull)
    ok |= redirectToFile(STDIN_FILENO, "/dev/null", O_RDONLY);
  else if (plan.inputKind == InputKind::directory)
    ok |= redirectToFile(STDIN_FILENO, "/", O_RDONLY);
  else if (dup2(inRead, STDIN_FILENO) < 0)
    ok = -1;
  // Linux answers writes to /dev/full with ENOSPC, which plays a full disk without filling one.
  if (plan.outputKind == OutputKind::devFull)
    ok |= redirectToFile(STDOUT_FILENO, "/dev/full", O_WRONLY);
  else if (dup2(outWrite, STDOUT_FILENO) < 0)
    ok = -1;
  // Descriptors made by dup2 do not carry the close-on-exec flag, so the standard streams stay
  // open in the program while the pipe ends they were copied from vanish at exec.
  if (dup2(errWrite, STDERR_FILENO) < 0) ok = -1;
  // Closed last, so that no descriptor opened above lands on them.
  if (plan.inputKind == InputKind::closed) close(STDIN_FILENO);
  if (plan.outputKind == OutputKind::closed) close(STDOUT_FILENO);
  // A relative program path is resolved after the chdir, and so from dir. A stream that could not
  // be set up also ends in status 127, rather than in a run with the wrong streams.
  if (ok == 0 && chdir(dir.c_str()) == 0) execvpe(argv[0], argv, envp);
  // _exit skips the exit handlers and the flushing of stdio buffers, which the child holds as
  // copies of the runner's and would otherwise write out a second time.
  _exit(127);
}

}  // namespace

Sandbox makeSandbox(const std::string& base) {
  Sandbox box;
  const char* temporary = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; a given base goes before both.
  std::string under = !base.empty() ? base : temporary && *temporary ? temporary : "/tmp";
  std::string pattern = under + "/e2v-XXXXXX";
  // mkdtemp replaces the X's in pattern itself, so pattern then holds the real name. On failure
  // box.dir stays empty, which is how a caller can tell.
  if (mkdtemp(pattern.data()) != nullptr) box.dir = pattern;
  return box;
}

void removeSandbox(Sandbox& box) {
  // An empty dir marks a sandbox that was never made or is already removed; clearing it at the end
  // makes a second call do nothing.
  if (box.dir.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(box.dir, error);
  box.dir.clear();
}

std::string pathIn(const Sandbox& box, const std::string& name) { return box.dir + "/" + name; }

int writeFileIn(const Sandbox& box, const std::string& name, const std::string& bytes) {
  std::ofstream file(pathIn(box, name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  // The stream is tested after close, since buffered bytes may fail to reach the file as late as
  // that. A failed open or write shows here too.
  return file ? 0 : -1;
}

int makeDirectoryIn(const Sandbox& box, const std::string& name) {
  std::error_code error;
  // create_directory also returns false when the directory is already there, so an existing one
  // counts as a failure.
  return std::filesystem::create_directory(pathIn(box, name), error) ? 0 : -1;
}

int removeFileIn(const Sandbox& box, const std::string& name) {
  return unlink(pathIn(box, name).c_str()) == 0 ? 0 : -1;
}

std::map<std::string, std::string> readFilesIn(const Sandbox& box) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(box.dir, error)) {
    std::string name = item.path().filename().string();
    std::error_code kindError;
    // The dictionary is input and not a result, so it is left out. Fifos and directories are
    // passed over as well: opening a fifo for reading would block until a writer came.
    // Subdirectories are not searched.
    if (name == "units.dat" || !item.is_regular_file(kindError)) continue;
    std::ifstream file(item.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    files[name] = bytes;
  }
  return files;
}

DictionarySetup dictionaryOf(const std::string& bytes) { return {DictionaryKind::file, bytes}; }
DictionarySetup noDictionary() { return {DictionaryKind::missing, ""}; }
DictionarySetup dictionaryDirectory() { return {DictionaryKind::directory, ""}; }
std::string mountSmallFileSystem(const Sandbox& box, const std::string& at) {
  if (geteuid() != 0) return "a small tmpfs can only be mounted as root";
  if (makeDirectoryIn(box, at) != 0) return "could not make the mount point";
  // The size of 64k lets a case fill the file system with little data.
  if (mount("none", pathIn(box, at).c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
    return std::string("mounting a tmpfs failed: ") + std::strerror(errno);
  return "";
}

std::string makeReadOnly(const Sandbox& box, const std::string& at) {
  // A remount changes the flags of the mount already at this place and keeps its files, so
  // whatever a case needs there must be written before this call.
  if (mount("none", pathIn(box, at).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return std::string("remounting read-only failed: ") + std::strerror(errno);
  return "";
}

DictionarySetup dictionaryFifo() { return {DictionaryKind::fifo, ""}; }

int prepareDictionary(const Sandbox& box, const DictionarySetup& setup) {
  switch (setup.kind) {
    case DictionaryKind::file: return writeFileIn(box, "units.dat", setup.bytes);
    case DictionaryKind::directory: return makeDirectoryIn(box, "units.dat");
    // Making nothing is the success here: the program is meant to find no units.dat.
    case DictionaryKind::missing: return 0;
    case DictionaryKind::fifo: return mkfifo(pathIn(box, "units.dat").c_str(), 0600);
  }
  return -1;
}

Piece repeated(char c, std::size_t n) { return {std::string(1, c), n}; }

std::string joinPieces(const Pieces& pieces) {
  std::string bytes;
  for (const Piece& piece : pieces) {
    // A single byte, as repeated() makes it, is added in one fill instead of one append per copy.
    if (piece.text.size() == 1) {
      bytes.append(piece.times, piece.text[0]);
    } else {
      for (std::size_t i = 0; i < piece.times; ++i) bytes += piece.text;
    }
  }
  return bytes;
}

int writePiecesIn(const Sandbox& box, const std::string& name, const Pieces& pieces) {
  std::FILE* file = std::fopen(pathIn(box, name).c_str(), "wb");
  if (!file) return -1;
  bool ok = true;
  for (const Piece& piece : pieces) {
    // An empty text adds nothing however often it is repeated, and its size would be a zero
    // divisor below.
    if (piece.text.empty()) continue;
    // Repeat the text into a block of about 1 MiB and write that block.
    std::size_t perBlock = std::max<std::size_t>(1, (1u << 20) / piece.text.size());
    // A text of 3 bytes gives 349525 copies, a block of 1048575 bytes. For a text over 1 MiB the
    // division gives 0, and the max makes it 1; otherwise the loop below would never get on.
    std::string block;
    for (std::size_t i = 0; i < std::min(perBlock, piece.times); ++i) block += piece.text;
    // With 700000 copies of a 3-byte text, the writes hold 349525, 349525 and 950 copies. A short
    // write clears ok and ends the loop.
    for (std::size_t left = piece.times; ok && left > 0;) {
      std::size_t now = std::min(left, perBlock);
      ok = std::fwrite(block.data(), 1, now * piece.text.size(), file) == now * piece.text.size();
      left -= now;
    }
  }
  // fclose stands first so that it runs even after a failed write; it can also fail itself, when
  // the last buffered bytes do not reach the file.
  return std::fclose(file) == 0 && ok ? 0 : -1;
}

std::string firstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  // When one text is the beginning of the other, at equals the shorter size; substr accepts that
  // and gives an empty piece.
  auto around = [at](const std::string& s) { return s.substr(at, 60); };
  return "sizes " + std::to_string(actual.size()) + " (actual) and " + std::to_string(expected.size()) +
         " (expected), first difference at byte " + std::to_string(at) + ": actual \"" + around(actual) +
         "\" expected \"" + around(expected) + "\"";
}

// One poll loop both feeds the program and drains its streams, so that neither side gets stuck on
// a full pipe. Input is typed first, then at the wanted number of markers the hook runs and
// restInput follows, and then the input is closed. Once the output streams have ended, or the run
// is cut short, the child is reaped and its status and memory use are recorded.
RunResult runProgram(const std::string& dir, const RunPlan& plan) {
  RunResult result;
  signal(SIGPIPE, SIG_IGN);  // a program that quits early must not kill the runner
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Close-on-exec matters most for the write end of inPipe: if the program inherited it, it would
  // itself keep its input open and never see end of file.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
      pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = "runner: pipe failed";
    return result;
  }
  int fromScreen = -1, terminal = -1;
  if (plan.terminal != TerminalKind::none) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&fromScreen, &terminal, nullptr, nullptr, &size) != 0) {
      closeFd(inPipe[0]), closeFd(inPipe[1]), closeFd(outPipe[0]), closeFd(outPipe[1]);
      closeFd(errPipe[0]), closeFd(errPipe[1]);
      result.err = "runner: openpty failed";
      return result;
    }
    // Without echo, nothing typed at the terminal would come back on the screen. Without OPOST a
    // newline arrives as the program wrote it, not as "\r\n".
    termios mode{};
    if (tcgetattr(terminal, &mode) == 0) {
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(terminal, TCSANOW, &mode);
    }
    fcntl(fromScreen, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
  }
  const std::vector<std::string> words = commandWords(plan);
  std::vector<char*> argv;
  // The pointers lead into words, which must therefore stay unchanged until the fork has copied
  // them; the same holds for variables and envp.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> variables = environmentFor(plan);
  std::vector<char*> envp;
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) execChild(dir, plan, argv.data(), envp.data(), inPipe[0], outPipe[1], errPipe[1], terminal);
  // The runner must drop its copies of the child's ends. As long as it held a write end or the
  // terminal itself, the matching stream would never report its end.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  closeFd(terminal);
  int toChild = inPipe[1], fromOut = outPipe[0], fromErr = errPipe[0];
  if (plan.inputKind != InputKind::pipe) closeFd(toChild);
  if (plan.outputKind == OutputKind::devFull || plan.outputKind == OutputKind::closed) closeFd(fromOut);
  const bool quitting = plan.outputKind == OutputKind::quittingReader;
  // One byte above the limit tells an output that just fills it from one that exceeds it. With a
  // limit of 100, draining stops at 101 bytes, and the check at the end of the loop sees 101 >
  // 100.
  const std::size_t outMost = quitting ? plan.readerBytes : plan.outputLimit + 1;
  if (pid < 0) {
    closeFd(toChild), closeFd(fromOut), closeFd(fromErr), closeFd(fromScreen);
    result.err = "runner: fork failed";
    return result;
  }
  // POLLOUT promises room for some bytes, not for the whole rest. A blocking write could wait for
  // a program that is itself waiting for its output to be drained.
  fcntl(toChild, F_SETFL, O_NONBLOCK);

  std::string pending = plan.input;
  std::size_t written = 0;
  // With hookAfter at 0 or below there is no hook stage at all: neither hook, watch nor signal
  // happens, and restInput is not sent.
  bool hookDone = plan.hookAfter <= 0;
  int markersSeen = 0;
  std::size_t markerFrom = 0;
  // One deadline covers the loop and the wait for the exit after it; the steady clock does not
  // jump when the system time is set.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(plan.timeoutSeconds);
  bool killed = false;
  while (fromOut >= 0 || fromErr >= 0 || fromScreen >= 0) {
    // A quitting reader first takes its bytes and goes away; only then is anything typed.
    const bool holdInput = quitting && fromOut >= 0;
    if (!hookDone)
      markersSeen += countNewOccurrences(plan.markerOnScreen ? result.screen : result.out, plan.marker, markerFrom);
    // All of the first input must be in the pipe and the markers shown. The hook runs before
    // restInput is queued, so the program cannot read the later input ahead of the change.
    if (!hookDone && written == pending.size() && markersSeen >= plan.hookAfter) {
      if (plan.hook) plan.hook();
      if (plan.watch) plan.watch(pid);
      if (plan.signalAtHook != 0) kill(pid, plan.signalAtHook);
      pending = plan.restInput;
      written = 0;
      hookDone = true;
    }
    // Closing the pipe is the program's end of input. While the hook is still due it stays open,
    // so that a program at its prompt waits there instead of quitting.
    if (!holdInput && hookDone && written == pending.size()) closeFd(toChild);

    pollfd fds[4];
    nfds_t count = 0;
    if (fromOut >= 0) fds[count++] = {fromOut, POLLIN, 0};
    if (fromErr >= 0) fds[count++] = {fromErr, POLLIN, 0};
    if (fromScreen >= 0) fds[count++] = {fromScreen, POLLIN, 0};
    // The write end is polled just while bytes are left to send; an idle pipe is nearly always
    // writable and would make the loop spin.
    if (!holdInput && toChild >= 0 && written < pending.size()) fds[count++] = {toChild, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // After an interrupted poll the revents are still 0 from the setup above, so the loop below
    // does nothing and the next round polls again.
    if (poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors also set revents, without being asked for, and lead to a read that
      // finds the end of the stream.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == fromOut) drainFd(fromOut, result.out, outMost);
      else if (fds[i].fd == fromErr) drainFd(fromErr, result.err, plan.outputLimit + 1);
      else if (fds[i].fd == fromScreen) drainFd(fromScreen, result.screen, plan.outputLimit + 1);
      else {
        ssize_t sent = write(toChild, pending.data() + written, pending.size() - written);
        if (sent > 0) written += static_cast<std::size_t>(sent);
        else if (errno != EAGAIN && errno != EINTR) {  // the program closed its input
          // As SIGPIPE is ignored, a closed reader shows up as a write error. The rest of the
          // input is dropped and the hook stage counts as done, so it neither runs later nor is
          // reported as missed.
          closeFd(toChild);
          written = pending.size();
          hookDone = true;
        }
      }
    }
    if (result.out.size() > plan.outputLimit || result.err.size() > plan.outputLimit ||
        result.screen.size() > plan.outputLimit) {
      result.tooMuchOutput = true;
      break;
    }
  }
  if (result.timedOut || result.tooMuchOutput) {
    kill(pid, SIGKILL);
    killed = true;
  }
  // Closing the input here gives a program that has closed its outputs but still reads its end of
  // file, so that it can exit.
  closeFd(toChild), closeFd(fromOut), closeFd(fromErr), closeFd(fromScreen);

  // The program closed its output; give it the rest of the time to exit.
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would give the largest peak
  // among the children reaped so far. The loop goes on after a kill too, so no zombie is left.
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (!killed && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      killed = true;
    }
    usleep(2000);
  }
  // After a kill by the runner, exitStatus and termSignal keep their starting values, so that its
  // own SIGKILL is not taken for the program's end.
  if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (!killed && WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  result.peakRssKiB = usage.ru_maxrss;
  result.hookMissed = !hookDone;
  return result;
}

RunResult runProgram(const std::string& dir, const std::string& input) {
  RunPlan plan;
  plan.input = input;
  return runProgram(dir, plan);
}

RunResult runCommand(const std::string& dir, const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input, OutputKind output) {
  RunPlan plan;
  plan.program = program;
  plan.arguments = arguments;
  plan.input = input;
  plan.outputKind = output;
  plan.timeoutSeconds = 300;
  plan.outputLimit = std::size_t{256} << 20;
  return runProgram(dir, plan);
}

RunResult runCommandUnderLimit(const std::string& dir, const std::string& program,
                               const std::vector<std::string>& arguments, std::size_t addressSpaceLimit) {
  RunPlan plan;
  plan.program = program;
  plan.arguments = arguments;
  plan.addressSpaceLimit = addressSpaceLimit;
  plan.timeoutSeconds = 60;
  return runProgram(dir, plan);
}

std::string describeAbnormalEnd(const RunResult& result, int expectedSignal) {
  // The runner's own kills come first: such a run has neither status nor signal recorded and would
  // otherwise be described as an end of the program's own making.
  if (result.timedOut) return "the program did not end within the time limit and was killed";
  if (result.tooMuchOutput) return "the program wrote more than the output limit and was killed (endless loop?)";
  if (result.hookMissed) return "the program ended before showing the prompts the mid-run change waited for";
  if (expectedSignal != 0 && result.termSignal != expectedSignal)
    return result.termSignal != 0 ? "the program ended by signal " + std::to_string(result.termSignal) +
                                        " instead of " + std::to_string(expectedSignal)
                                  : "the program exited with status " + std::to_string(result.exitStatus) +
                                        " instead of ending by signal " + std::to_string(expectedSignal);
  // Any exit status from 0 up passes as a normal end here; a caller who expects a certain status
  // must compare it.
  if (expectedSignal == 0 && result.exitStatus < 0)
    return "the program did not exit normally (signal " + std::to_string(result.termSignal) + ")";
  return "";
}

std::string banner() {
  std::string rule(80, '=');
  // The title has 56 characters, and 12 spaces on either side make it 80, as wide as each rule.
  // The three rows follow one another without line breaks, 241 bytes with the final newline.
  std::string title = std::string(12, ' ') + "English2Velorin 0.05 -- English terms into Velorin units" +
                      std::string(12, ' ');
  return rule + title + rule + "\n";
}

std::string helpText() {
  return "The prompt 'english entry>' asks you for an English term you want translated into "
         "Velorin. Type in such a term and press enter. The program will search 'units.dat' until "
         "it finds the term. Upon finding the term, the program will display the result with the "
         "Velorin unit or subword and then the category the term was found in. Use #q at the "
         "'english entry>' prompt to discontinue execution.  ...  You obviously do not need to "
         "know what '#h' does.";
}

std::string helpOutput() {
  return "How to use English2Velorin from version 0.05 up--\n" + helpText() + "\n";
}

std::string composePrompt(const std::string& suffix) { return composeMarker + suffix; }

bool holdsOpenFile(pid_t pid, const std::function<bool(const std::string&)>& matches) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  // The directory cannot be opened once the process is gone, or when it belongs to someone else;
  // both count as not holding the file.
  if (!d) return false;
  bool found = false;
  while (dirent* item = readdir(d)) {
    char target[4096];
    // The entries are links to what each descriptor has open. readlink adds no terminating NUL, so
    // the text is built from the length n. "." and ".." are not links and fail with a negative n.
    const ssize_t n = readlink((fds + "/" + item->d_name).c_str(), target, sizeof target - 1);
    if (n > 0 && matches(std::string(target, static_cast<std::size_t>(n)))) found = true;
  }
  closedir(d);
  return found;
}

bool writeInPieces(int fd, const std::string& bytes, const std::vector<std::size_t>& pieces) {
  std::size_t done = 0;
  for (std::size_t i = 0; done < bytes.size(); ++i) {
    // The sizes are used in turn and start over: {1, 3} sends 6 bytes as 1, 3, 1 and 1. The list
    // must not be empty, as its size is the divisor, and a size of 0 ends in false.
    std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - done);
    ssize_t got = write(fd, bytes.data() + done, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::string readFileBytes(const std::string& path) {
  std::string bytes;
  readWholeFile(path.c_str(), bytes);
  return bytes;
}

std::string cannotRead(const std::string& file, const std::string& reason) {
  return "english2velorin: " + file + ": cannot read: " + reason + "\n";
}

std::string cannotWrite(const std::string& file, const std::string& reason) {
  return "english2velorin: " + file + ": cannot write: " + reason + "\n";
}

std::string rescuedIn(const std::string& path) {
  return "english2velorin: the composition is saved in " + path + " instead\n";
}

std::string nameWarning(const std::string& file, const std::string& reason) {
  return cannotWrite(file, reason) +
         "english2velorin: the composition will go to a rescue file at quit; quit now to choose another name\n";
}

std::string sampleHint() {
  // Without a readable sample the hint is empty, so an expected text built with it has no such
  // line.
  if (access(E2V_SAMPLE_DICTIONARY, R_OK) != 0) return "";
  return std::string("english2velorin: the installed sample is ") + E2V_SAMPLE_DICTIONARY +
         "; copy it here to use it\n";
}

std::string maskRescueNames(std::string text) {
  const std::string mark = ".rescue-";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    std::size_t letters = at + mark.size();
    // ".rescue-Ab12Cd" becomes ".rescue-XXXXXX". The length does not change, so the search can go
    // on from at + 1; a mark with fewer than six bytes after it is left alone.
    if (letters + 6 <= text.size()) text.replace(letters, 6, "XXXXXX");
  }
  return text;
}

std::map<std::string, std::string> maskRescueNames(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> masked;
  // File contents stay unmasked. Names that differ just in the masked letters fall together, and
  // the last one in name order is kept.
  for (const auto& [name, bytes] : files) masked[maskRescueNames(name)] = bytes;
  return masked;
}
