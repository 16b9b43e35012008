#include "compose/output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "compose/compose.h"
#include "console/console.h"

std::string outputFileName;
std::FILE* outputStream = nullptr;
int outputFileError = 0;

namespace {

// The temporary file's name beside the file it replaces; mkstemp fills in the Xs.
constexpr const char* temporaryPattern = ".english2velorin-XXXXXX";

int linkTemporary(int fd, char* pattern);

// Writes one piece of the composition to the output stream; returns true when all of it went.
bool writePiece(const std::string& piece) {
  return piece.empty() || std::fwrite(piece.data(), 1, piece.size(), outputStream) == piece.size();
}

// Writes text, group and word to the open output stream, cuts the file to
// cutTo bytes when that is not negative, flushes it to disk too when sync is
// set, gives a nameless file the name from linkPattern when that is given
// (once its text is complete), and closes it; returns true when all of it
// went out.
bool writeAndClose(bool sync, off_t cutTo = -1, char* linkPattern = nullptr) {
  bool written = writePiece(text) && writePiece(group) && writePiece(word);
  // A full disk often shows only when the stream's buffer goes out.
  written = written && std::fflush(outputStream) == 0;
  if (cutTo >= 0) written = written && ftruncate(fileno(outputStream), cutTo) == 0;
  if (sync) written = written && fsync(fileno(outputStream)) == 0;
  if (linkPattern) written = written && linkTemporary(fileno(outputStream), linkPattern) == 0;
  bool closed = std::fclose(outputStream) == 0;
  outputStream = nullptr;
  return written && closed;
}

// Writes the composition into the named file as it stands: a FIFO only when
// someone reads it (opening one without a reader would wait for ever), a
// regular file (of several links, say) only once room for the whole text
// is reserved, so that a full disk leaves its old bytes as they were.  The
// file is cut to the text's length only after the text is written.
// Returns 0, or -1 when the file cannot be opened, reserved, written or
// closed.
int writeInPlace(const char* name) {
  int fd;
  do fd = open(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat file {};
  bool ok = fstat(fd, &file) == 0;
  // Written as any other file once it is open: the reader is there.
  ok = ok && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  const bool regular = ok && S_ISREG(file.st_mode);
  const off_t length = static_cast<off_t>(text.size() + group.size() + word.size());
  if (regular && length > 0) {
    int reserved = posix_fallocate(fd, 0, length);
    // A file system that cannot reserve room is written as before: it
    // takes the text as it comes.
    ok = reserved == 0 || reserved == EOPNOTSUPP || reserved == EINVAL;
    if (!ok) errno = reserved;
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  outputStream = fdopen(fd, "w");
  if (!outputStream) {
    close(fd);
    return -1;
  }
  return writeAndClose(false, regular ? length : -1) ? 0 : -1;
}

// Tells whether a file is one of the program's own standard streams (the
// name /dev/stdout for a standard output redirected to a file, say).
bool isStandardStream(const struct stat& file) {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat stream {};
    if (fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev && stream.st_ino == file.st_ino) return true;
  }
  return false;
}

// Tells whether the error of a failed file creation means that the file
// system or the process has no room or no resources for it, so that writing
// in place would fail as well, after cutting the old file short.
bool isOutOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT || error == EIO || error == EMFILE || error == ENFILE ||
         error == ENOMEM;
}

// Returns the permission bits that a newly created file gets: those of
// 0666 that the umask lets through.
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The signals that end the process by their default action while a save
// runs, and so must not leave a temporary file behind: Ctrl-C, Ctrl-\, and
// a file grown past the process's limit (ulimit -f).  SIGHUP and SIGTERM are
// held back during the save instead.
constexpr int interruptingSignals[] = {SIGINT, SIGQUIT, SIGXFSZ};
constexpr int interruptingCount = sizeof interruptingSignals / sizeof interruptingSignals[0];

// The temporary file while it has a name, for removeTemporaryAndInterrupt; null otherwise.
const char* volatile temporaryInProgress = nullptr;
struct sigaction interruptBefore[interruptingCount];  // their dispositions before the name was made

// The handler of the interrupting signals while a temporary file has a
// name: removes that file and raises the signal again with its default
// action, so that the process ends by it as the handler returns, as it
// would at any other time; the old file stays as it was and nothing is left
// beside it.
void removeTemporaryAndInterrupt(int sig) {
  const char* path = temporaryInProgress;
  if (path) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs make(), which gives a temporary file the name path or fails, with the
// interrupting signals held back until their handler knows the name (unless
// a signal is ignored); returns what make returned, with errno kept.
template <class Make>
int nameTemporary(const char* path, Make make) {
  sigset_t interrupting, before;
  sigemptyset(&interrupting);
  for (int sig : interruptingSignals) sigaddset(&interrupting, sig);
  sigprocmask(SIG_BLOCK, &interrupting, &before);
  int rc = make();
  int error = errno;
  if (rc >= 0) {
    temporaryInProgress = path;
    for (int k = 0; k < interruptingCount; ++k) {
      sigaction(interruptingSignals[k], nullptr, &interruptBefore[k]);
      if (interruptBefore[k].sa_handler != SIG_IGN) setSignalAction(interruptingSignals[k], removeTemporaryAndInterrupt);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return rc;
}

// Removes the named temporary file unless keep is set (it was renamed), and
// gives the interrupting signals back the dispositions they had before.
void dropTemporary(const char* path, bool keep) {
  if (!temporaryInProgress) return;
  if (!keep) unlink(path);
  for (int k = 0; k < interruptingCount; ++k) sigaction(interruptingSignals[k], &interruptBefore[k], nullptr);
  temporaryInProgress = nullptr;
}

// Tells whether a failed open of a nameless file means that the file system
// has none, rather than no room or no right.
bool lacksNamelessFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Makes the temporary file beside the target in directory: nameless where
// the file system has such files, so that nothing is left when the process
// is killed before the text is complete; else named by pattern (its Xs
// replaced), removed by the interrupting signals.  Returns its descriptor,
// or -1 with errno set; named tells which it is.
int makeTemporary(const std::string& directory, char* pattern, bool& named) {
  named = false;
#if defined(O_TMPFILE)
  // The name is given later through /proc (a chroot may lack it).
  if (access("/proc/self/fd", X_OK) == 0) {
    int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || !lacksNamelessFiles(errno)) return fd;
  }
#else
  (void)directory;
#endif
  named = true;
  return nameTemporary(pattern, [pattern] { return mkstemp(pattern); });
}

// Gives the complete nameless temporary file fd a name from pattern (its Xs
// replaced by fresh letters until the name is free), removed by the
// interrupting signals until it is renamed; returns 0, or -1 with errno set.
int linkTemporary(int fd, char* pattern) {
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::size_t xs = std::strlen(pattern) - 6;
  unsigned long seed = static_cast<unsigned long>(getpid()) * 2654435761u ^ static_cast<unsigned long>(time(nullptr));
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t k = xs; k < xs + 6; ++k) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      pattern[k] = letters[(seed >> 33) % (sizeof letters - 1)];
    }
    int rc = nameTemporary(pattern, [&] { return linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, pattern, AT_SYMLINK_FOLLOW); });
    if (rc == 0 || errno != EEXIST) return rc;
  }
  return -1;
}

// Writes the composition to a temporary file beside target, flushes it to
// disk and renames it over target, giving it mode and, when old is not
// null, the owner and group of the old file.  Falls back to writing name in
// place when no such temporary file can be made or given them, unless the
// file system has no room for it.  Returns 0, or -1 on a failure, after
// which no temporary file is left; target is as it was unless the failure
// came in place.
int replaceFile(const char* name, const std::string& target, mode_t mode, const struct stat* old) {
  // Both names are made before the temporary file exists, so that a failed
  // allocation cannot leave it behind.
  std::string::size_type slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string temporary = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                          temporaryPattern;
  bool named = false;
  int fd = makeTemporary(directory, temporary.data(), named);
  if (fd < 0) return isOutOfRoom(errno) ? -1 : writeInPlace(name);
  struct stat made {};
  bool keptOwner = !old || (fstat(fd, &made) == 0 && made.st_uid == old->st_uid && made.st_gid == old->st_gid) ||
                   fchown(fd, old->st_uid, old->st_gid) == 0;
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  if (!keptOwner || fchmod(fd, mode) != 0) {
    close(fd);
    dropTemporary(temporary.c_str(), false);
    return writeInPlace(name);
  }
  outputStream = fdopen(fd, "w");
  if (!outputStream) close(fd);
  bool replaced = outputStream && writeAndClose(true, -1, named ? nullptr : temporary.data());
  replaced = replaced && rename(temporary.c_str(), target.c_str()) == 0;
  dropTemporary(temporary.c_str(), replaced);
  if (!replaced) return -1;
  // The rename itself is on disk only once its directory is.
  int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return 0;
}

// Writes the composition to the named file: through a temporary file renamed
// over it when the name is a regular file of one link that the program may
// write and that is none of its standard streams, or names no file yet, so
// that a failure leaves the old file whole; in place otherwise (a device, a
// FIFO, a directory, a file of several links, a symbolic link to nothing).
// Returns 0, or -1 on failure.
int saveComposition(const char* name) {
  struct stat file {};
  if (stat(name, &file) != 0) {
    struct stat link {};
    // A symbolic link to nothing: opening it creates the file it points to.
    if (errno != ENOENT || lstat(name, &link) == 0) return writeInPlace(name);
    return replaceFile(name, name, newFileMode(), nullptr);
  }
  if (!S_ISREG(file.st_mode) || file.st_nlink != 1 || isStandardStream(file) || access(name, W_OK) != 0)
    return writeInPlace(name);
  struct stat link {};
  if (lstat(name, &link) != 0) return writeInPlace(name);
  std::string target = name;
  if (S_ISLNK(link.st_mode)) {
    // The file at the end of the links is replaced; the links stay links.
    char resolved[PATH_MAX];
    if (!realpath(name, resolved)) return writeInPlace(name);
    target = resolved;
  }
  return replaceFile(name, target, file.st_mode & 07777, &file);
}

// The longest part of the chosen name kept in a rescue file's name, so
// that the suffix still fits within a file name's usual limit of 255 bytes.
constexpr std::size_t rescueBaseLimit = 200;

// Writes the composition to a new file in the directory named by prefix
// (empty, or ending in "/"), named base, rescueSuffix and six letters;
// returns 0 with its name in path, or -1 when it could not be made, written
// or flushed to disk (nothing is then left).
int rescueIn(const std::string& prefix, const std::string& base, std::string& path) {
  std::string directory = prefix.empty() ? "." : prefix;
  std::string pattern = prefix + base + rescueSuffix + "XXXXXX";
  bool named = false;
  int fd = makeTemporary(directory, pattern.data(), named);
  if (fd < 0) return -1;
  // The rescued text is the user's alone until they move it where they want it.
  if (fchmod(fd, 0600) != 0 || !(outputStream = fdopen(fd, "w"))) {
    close(fd);
    dropTemporary(pattern.c_str(), false);
    return -1;
  }
  bool saved = writeAndClose(true, -1, named ? nullptr : pattern.data());
  dropTemporary(pattern.c_str(), saved);
  if (!saved) return -1;
  path = pattern;
  return 0;
}

}  // namespace

int findOutputFileFault(const std::string& name) {
  if (name.find('\0') != std::string::npos) return EINVAL;
  struct stat file {};
  if (stat(name.c_str(), &file) == 0) {
    if (S_ISDIR(file.st_mode)) return EISDIR;
    return access(name.c_str(), W_OK) == 0 ? 0 : errno;
  }
  if (errno != ENOENT) return errno;
  struct stat link {};
  // A symbolic link to nothing: what it would create is not looked into.
  if (lstat(name.c_str(), &link) == 0) return 0;
  std::string::size_type slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  return access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int askOutputFileName() {
  writeText("Write to which file (# if no file)? ");
  if (!readWord(outputFileName)) {
    modeOfOutput[1] = 0;
    return 0;
  }
  // Only the first character counts: "#" and "#out.txt" alike mean no file.
  modeOfOutput[1] = outputFileName[0] == '#' ? 0 : 1;
  if (modeOfOutput[1] == 1) {
    if (int fault = findOutputFileFault(outputFileName); fault != 0) {
      report(outputFileName, "cannot write", fault);
      std::fprintf(stderr, "%s: the composition will go to a rescue file at quit; quit now to choose another name\n",
                   programName);
    }
  }
  return 1;
}

int writeComposedText() {
  outputFileError = 0;
  // A zero byte would silently cut the name and write some other file.
  if (outputFileName.find('\0') != std::string::npos) {
    outputFileError = EINVAL;
    return -1;
  }
  holdEndSignals();
  int result = -1;
  errno = 0;
  try {
    result = saveComposition(outputFileName.c_str());
  } catch (const std::bad_alloc&) {
    // Nothing was written: only names are allocated, before any file is made.
    errno = ENOMEM;
  }
  if (result != 0) outputFileError = errno ? errno : EIO;
  releaseEndSignals();
  return result;
}

int rescueComposedText(std::string& path) {
  // The name as far as a zero byte, which no file name can hold.
  const std::string chosen = outputFileName.substr(0, outputFileName.find('\0'));
  const std::string::size_type slash = chosen.rfind('/');
  const std::string beside = slash == std::string::npos ? "" : chosen.substr(0, slash + 1);
  std::string base = chosen.substr(slash == std::string::npos ? 0 : slash + 1, rescueBaseLimit);
  if (base.empty() || base == "." || base == "..") base = "composition";
  // A device's directory (/dev) is no place for the user's text.
  struct stat file {};
  const bool device = stat(chosen.c_str(), &file) == 0 && (S_ISCHR(file.st_mode) || S_ISBLK(file.st_mode));
  std::vector<std::string> places;
  if (!device) places.push_back(beside);
  if (device || !beside.empty()) places.push_back("");
  for (const char* variable : {"HOME", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value && *value) places.push_back(std::string(value) + "/");
  }
  const char* tmpdir = std::getenv("TMPDIR");
  if (!tmpdir || !*tmpdir) places.push_back("/tmp/");
  holdEndSignals();
  int result = -1;
  try {
    for (const std::string& place : places) {
      if ((result = rescueIn(place, base, path)) == 0) break;
    }
  } catch (const std::bad_alloc&) {
    result = -1;
  }
  releaseEndSignals();
  return result;
}

int keepComposition() {
  if (writeComposedText() == 0) return 0;
  report(outputFileName, "cannot write", outputFileError);
  std::string path;
  if (rescueComposedText(path) == 0) {
    std::fprintf(stderr, "%s: the composition is saved in %s instead\n", programName, path.c_str());
  } else {
    std::fprintf(stderr, "%s: no rescue file could be written either: the composition is lost\n", programName);
  }
  return -1;
}
