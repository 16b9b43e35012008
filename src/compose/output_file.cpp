#include "compose/output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compose/compose.h"
#include "console/console.h"

std::string outputFileName;
std::FILE* outputStream = nullptr;

namespace {

// The temporary file's name beside the file it replaces; mkstemp fills in the Xs.
constexpr const char* temporaryPattern = ".english2velorin-XXXXXX";

// Writes one piece of the composition to the output stream; returns true when all of it went.
bool writePiece(const std::string& piece) {
  return piece.empty() || std::fwrite(piece.data(), 1, piece.size(), outputStream) == piece.size();
}

// Writes text, group and word to the open output stream, cuts the file to
// cutTo bytes when that is not negative, flushes it to disk too when sync is
// set, and closes it; returns true when all of it went out.
bool writeAndClose(bool sync, off_t cutTo = -1) {
  bool written = writePiece(text) && writePiece(group) && writePiece(word);
  // A full disk often shows only when the stream's buffer goes out.
  written = written && std::fflush(outputStream) == 0;
  if (cutTo >= 0) written = written && ftruncate(fileno(outputStream), cutTo) == 0;
  if (sync) written = written && fsync(fileno(outputStream)) == 0;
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

// The temporary file while it exists, for removeTemporaryAndInterrupt; null otherwise.
const char* volatile temporaryInProgress = nullptr;
struct sigaction interruptBefore;  // SIGINT's disposition before the temporary file was made

// The handler of SIGINT while a temporary file exists: removes that file
// and raises SIGINT again with its default action, so that the process ends
// by it as the handler returns, as Ctrl-C ends it at any other time; the
// old file stays as it was and nothing is left beside it.
void removeTemporaryAndInterrupt(int sig) {
  const char* path = temporaryInProgress;
  if (path) unlink(path);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Makes a temporary file from pattern, whose Xs it replaces, and makes
// Ctrl-C remove it (unless SIGINT is ignored); returns its descriptor, or -1
// with errno set.
int makeTemporary(char* pattern) {
  // Held back until the handler knows the file, so that none is left behind.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &before);
  int fd = mkstemp(pattern);
  int error = errno;
  if (fd >= 0) {
    temporaryInProgress = pattern;
    sigaction(SIGINT, nullptr, &interruptBefore);
    if (interruptBefore.sa_handler != SIG_IGN) setSignalAction(SIGINT, removeTemporaryAndInterrupt);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

// Removes the temporary file unless keep is set (it was renamed), and gives
// SIGINT back the disposition it had before makeTemporary.
void dropTemporary(const char* path, bool keep) {
  if (!keep) unlink(path);
  sigaction(SIGINT, &interruptBefore, nullptr);
  temporaryInProgress = nullptr;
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
  int fd = makeTemporary(temporary.data());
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
  bool replaced = outputStream && writeAndClose(true) && rename(temporary.c_str(), target.c_str()) == 0;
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

}  // namespace

int askOutputFileName() {
  writeText("Write to which file (# if no file)? ");
  if (!readWord(outputFileName)) {
    modeOfOutput[1] = 0;
    return 0;
  }
  // Only the first character counts: "#" and "#out.txt" alike mean no file.
  modeOfOutput[1] = outputFileName[0] == '#' ? 0 : 1;
  return 1;
}

int writeComposedText() {
  // A zero byte would silently cut the name and write some other file.
  if (outputFileName.find('\0') != std::string::npos) return -1;
  holdEndSignals();
  int result = -1;
  try {
    result = saveComposition(outputFileName.c_str());
  } catch (const std::bad_alloc&) {
    // Nothing was written: only names are allocated, before any file is made.
  }
  releaseEndSignals();
  return result;
}
