#include "cli/command_line.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cli/progress.h"

const char* programName = "english2velorin";

namespace {

int closedAtStart = 0;  // what openStandardStreams found closed

}  // namespace

namespace {

// Finds the option among the count known ones with this short name, or
// this long name (of length n); returns its index, or -1.
int findOption(const OptionDef* known, std::size_t count, char shortName, const char* longName, std::size_t n) {
  for (std::size_t i = 0; i < count; ++i) {
    const OptionDef& option = known[i];
    if (shortName != 0 ? option.shortName == shortName
                       : option.longName && std::strlen(option.longName) == n && std::strncmp(option.longName, longName, n) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

// Refuses an option that needs a value without one; returns optionRefused.
int refuseMissingValue(const std::string& given, const OptionDef& option) {
  refuseCommandLine(("option " + given + " needs " + option.valueName).c_str());
  return optionRefused;
}

}  // namespace

int readOption(OptionReader& r, const OptionDef* known, std::size_t count, const char*& value) {
  value = nullptr;
  if (r.bundle && *r.bundle) {
    const char letter = *r.bundle++;
    const int i = findOption(known, count, letter, nullptr, 0);
    if (i < 0) {
      refuseCommandLine(("unknown option -" + std::string(1, letter)).c_str());
      return optionRefused;
    }
    if (known[i].valueName) {
      // The rest of the bundle is the value ("-dFILE"), else the next argument.
      if (*r.bundle) {
        value = r.bundle;
      } else if (r.at < r.argc) {
        value = r.argv[r.at++];
      } else {
        return refuseMissingValue("-" + std::string(1, letter), known[i]);
      }
      r.bundle = nullptr;
    }
    return i;
  }
  r.bundle = nullptr;
  if (r.at >= r.argc) return optionsDone;
  const char* arg = r.argv[r.at++];
  if (r.ended || arg[0] != '-' || arg[1] == '\0') {
    value = arg;
    return optionOperand;
  }
  if (arg[1] != '-') {
    r.bundle = arg + 1;
    return readOption(r, known, count, value);
  }
  if (arg[2] == '\0') {
    r.ended = true;
    return readOption(r, known, count, value);
  }
  const char* name = arg + 2;
  const char* equals = std::strchr(name, '=');
  const std::size_t n = equals ? static_cast<std::size_t>(equals - name) : std::strlen(name);
  const int i = findOption(known, count, 0, name, n);
  if (i < 0) {
    refuseCommandLine(("unknown option " + std::string(arg)).c_str());
    return optionRefused;
  }
  if (equals && !known[i].valueName) {
    refuseCommandLine(("option --" + std::string(name, n) + " takes no value").c_str());
    return optionRefused;
  }
  if (known[i].valueName) {
    if (equals) {
      value = equals + 1;
    } else if (r.at < r.argc) {
      value = r.argv[r.at++];
    } else {
      return refuseMissingValue(std::string(arg), known[i]);
    }
  }
  return i;
}

int refuseCommandLine(const char* message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName, message, programName);
  return toolFailed;
}

int report(std::string_view file, const char* doing, int failure) {
  hideProgress();
  // Gathered by writev, not built in memory: a report of memory running out must not need any.
  const char* reason = std::strerror(failure ? failure : EIO);
  auto piece = [](const void* p, std::size_t n) { return iovec{const_cast<void*>(p), n}; };
  iovec line[] = {piece(programName, std::strlen(programName)), piece(": ", 2), piece(file.data(), file.size()),
                  piece(": ", 2), piece(doing, std::strlen(doing)), piece(": ", 2),
                  piece(reason, std::strlen(reason)), piece("\n", 1)};
  std::fflush(stderr);
  ssize_t written;
  do written = writev(STDERR_FILENO, line, sizeof line / sizeof line[0]);
  while (written < 0 && errno == EINTR);
  return toolFailed;
}

int openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below it are open.
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd) closedAtStart |= 1 << fd;
  }
  return closedAtStart;
}

void writeVersion() { std::printf("%s %s\n", programName, E2V_VERSION); }

int finishStandardOutput() {
  if (closedAtStart & standardOutputClosed) return report("standard output", "cannot write", EBADF);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return report("standard output", "cannot write", errno);
}
