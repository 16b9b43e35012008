// How the composed text reaches its file, end to end: a regular file is
// replaced only once the new text is wholly on disk, so that a full file
// system leaves the old file whole and no temporary file behind; the new
// file keeps the old one's permission bits; a symbolic link stays a link and
// the file it points to gets the text; a file of two hard links and a FIFO
// are written in place.  A file that cannot be written (a FIFO without a
// reader, a full or read-only file system) leaves the old file whole, and
// the composition goes to a rescue file instead: beside it, else in the
// working directory, else in $HOME.  Every case compares the whole sandbox
// afterwards (names, kinds, modes, link counts and bytes) and standard
// error.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

const std::string units =
    "# noun\n"
    "cat ka\n"
    "dog to\n"
    "# #end\n";
// A result larger than the small file system below.
const std::string bigResult(256 * 1024, 'r');
const std::string bigUnits = "# noun\ncat ka\ndog " + bigResult + "\n# #end\n";

// Tells the permission bits of a new file under this process's umask,
// which the program inherits; returns them.
mode_t usualMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// An owner and group other than the test's, given to a file by a test that runs as root.
constexpr uid_t otherOwner = 4321;
constexpr gid_t otherGroup = 4321;

// Describes a regular file as the snapshot shows it, with its owner and
// group when they are not the test's; returns the description.
std::string fileEntry(mode_t mode, int links, const std::string& bytes, uid_t owner = geteuid(),
                      gid_t group = getegid()) {
  char bits[8];
  std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(mode));
  std::string owned = owner == geteuid() && group == getegid()
                          ? ""
                          : " owner " + std::to_string(owner) + ":" + std::to_string(group);
  return "file " + std::string(bits) + owned + " links " + std::to_string(links) + ": " + bytes;
}

// Describes everything below the sandbox except "units.dat": each path
// with its kind, a regular file with its mode, link count and bytes, a
// symbolic link with its target; returns path -> description.
std::map<std::string, std::string> snapshot(const Sandbox& box) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (const auto& item : std::filesystem::recursive_directory_iterator(box.dir, error)) {
    std::string path = item.path().lexically_relative(box.dir).string();
    if (path == "units.dat") continue;
    struct stat st {};
    if (lstat(item.path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      std::ifstream file(item.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      entries[path] = fileEntry(st.st_mode & 07777, static_cast<int>(st.st_nlink), bytes, st.st_uid, st.st_gid);
    } else if (S_ISLNK(st.st_mode)) {
      entries[path] = "link to " + std::filesystem::read_symlink(item.path(), error).string();
    } else if (S_ISFIFO(st.st_mode)) {
      entries[path] = "fifo";
    } else if (S_ISDIR(st.st_mode)) {
      entries[path] = "directory";
    } else {
      entries[path] = "other";
    }
  }
  return entries;
}

// What stands in the working directory before the run.
enum class Setup {
  nothing,
  fileOfMode0640,       // out.txt, mode 0640
  fileOfOtherOwner,     // out.txt, owned by otherOwner:otherGroup (as root only)
  linkToFile,           // link.txt -> sub/real.txt, the file of mode 0600
  twoHardLinks,         // out.txt and other.txt, one file
  fifo,                 // the FIFO pipe, opened for reading by the test
  fifoWithoutReader,    // the FIFO pipe, which no one reads
  fullFileSystem,       // full/: a tmpfs of 64 KiB holding full/out.txt
  fullFileSystemEmpty,  // full/: the same, empty
  fullTwoHardLinks,     // full/: the same, holding full/out.txt and full/other.txt, one file
  readOnlyFileSystem,   // ro/: a read-only tmpfs holding ro/out.txt
  readOnlyWorkingDirectory,  // ro/: a read-only tmpfs holding the dictionary, where the run starts; home/
};

// Where setup mounts a file system in the sandbox; returns "" for none.
std::string mountPointOf(Setup setup) {
  switch (setup) {
    case Setup::fullFileSystem:
    case Setup::fullFileSystemEmpty:
    case Setup::fullTwoHardLinks:
      return "full";
    case Setup::readOnlyFileSystem:
    case Setup::readOnlyWorkingDirectory:
      return "ro";
    default:
      return "";
  }
}

struct FileCase {
  const char* name;
  Setup setup;
  std::string dictionary;
  std::string input;
  std::string out;
  int status = 0;
  std::map<std::string, std::string> after;  // snapshot afterwards
  std::string fifoReceives = {};             // what a reader of the FIFO gets
  std::string err = {};                      // standard error, rescue files' letters as "XXXXXX"
};

const std::string oldText = "an older text\nof two lines\n";
const std::string savedOut = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + farewell;
const std::string fullOut = composeStart + P0 + "ka\n" + P0 + P0 + "ka " + bigResult + "\n" + P0 + errorReport;
const std::string failedOut = composeStart + P0 + "ka\n" + P0 + P0 + "ka to\n" + P0 + errorReport;
const std::string noRoom = "No space left on device";
const std::string readOnly = "Read-only file system";
// What a full file system leaves: the composition rescued into the working
// directory, and standard error saying so.
const std::pair<const std::string, std::string> fullRescue{"out.txt.rescue-XXXXXX",
                                                           fileEntry(0600, 1, "ka " + bigResult)};
const std::string fullErr = cannotWrite("full/out.txt", noRoom) + rescuedIn("out.txt.rescue-XXXXXX");

const std::vector<FileCase> fileCases = {
    {.name = "new_file_gets_the_usual_mode",
     .setup = Setup::nothing,
     .dictionary = units,
     .input = "y\nout.txt\ncat #w dog\n#q\n",
     .out = savedOut,
     .after = {{"out.txt", fileEntry(usualMode(), 1, "ka to")}}},
    {.name = "replaced_file_keeps_mode_0640",
     .setup = Setup::fileOfMode0640,
     .dictionary = units,
     .input = "y\nout.txt\ncat #w dog\n#q\n",
     .out = savedOut,
     .after = {{"out.txt", fileEntry(0640, 1, "ka to")}}},
    {.name = "replaced_file_keeps_its_owner_and_group",
     .setup = Setup::fileOfOtherOwner,
     .dictionary = units,
     .input = "y\nout.txt\ncat #w dog\n#q\n",
     .out = savedOut,
     .after = {{"out.txt", fileEntry(0664, 1, "ka to", otherOwner, otherGroup)}}},
    {.name = "symbolic_link_stays_and_its_file_gets_the_text",
     .setup = Setup::linkToFile,
     .dictionary = units,
     .input = "y\nlink.txt\ncat #w dog\n#q\n",
     .out = savedOut,
     .after = {{"link.txt", "link to sub/real.txt"},
               {"sub", "directory"},
               {"sub/real.txt", fileEntry(0600, 1, "ka to")}}},
    {.name = "file_of_two_hard_links_is_written_in_place",
     .setup = Setup::twoHardLinks,
     .dictionary = units,
     .input = "y\nout.txt\ncat #w dog\n#q\n",
     .out = savedOut,
     .after = {{"out.txt", fileEntry(0644, 2, "ka to")}, {"other.txt", fileEntry(0644, 2, "ka to")}}},
    {.name = "fifo_is_written_in_place",
     .setup = Setup::fifo,
     .dictionary = units,
     .input = "y\npipe\ncat #w dog\n#q\n",
     .out = savedOut,
     .after = {{"pipe", "fifo"}},
     .fifoReceives = "ka to"},
    {.name = "fifo_without_reader_is_a_file_that_cannot_be_written",
     .setup = Setup::fifoWithoutReader,
     .dictionary = units,
     .input = "y\npipe\ncat #w dog\n#q\n",
     .out = failedOut,
     .status = 1,
     .after = {{"pipe", "fifo"}, {"pipe.rescue-XXXXXX", fileEntry(0600, 1, "ka to")}},
     .err = cannotWrite("pipe", "No such device or address") + rescuedIn("pipe.rescue-XXXXXX")},
    {.name = "full_file_system_keeps_a_file_of_two_hard_links_whole",
     .setup = Setup::fullTwoHardLinks,
     .dictionary = bigUnits,
     .input = "y\nfull/out.txt\ncat #w dog\n#q\n",
     .out = fullOut,
     .status = 1,
     .after = {{"full", "directory"},
               {"full/out.txt", fileEntry(0644, 2, oldText)},
               {"full/other.txt", fileEntry(0644, 2, oldText)},
               fullRescue},
     .err = fullErr},
    {.name = "full_file_system_keeps_the_old_file_whole",
     .setup = Setup::fullFileSystem,
     .dictionary = bigUnits,
     .input = "y\nfull/out.txt\ncat #w dog\n#q\n",
     .out = fullOut,
     .status = 1,
     .after = {{"full", "directory"},
               {"full/out.txt", fileEntry(0644, 1, oldText)},
               fullRescue},
     .err = fullErr},
    {.name = "full_file_system_leaves_no_file_behind",
     .setup = Setup::fullFileSystemEmpty,
     .dictionary = bigUnits,
     .input = "y\nfull/out.txt\ncat #w dog\n#q\n",
     .out = fullOut,
     .status = 1,
     .after = {{"full", "directory"}, fullRescue},
     .err = fullErr},
    {.name = "read_only_file_system_keeps_the_old_file_whole_and_warns_at_once",
     .setup = Setup::readOnlyFileSystem,
     .dictionary = units,
     .input = "y\nro/out.txt\ncat #w dog\n#q\n",
     .out = failedOut,
     .status = 1,
     .after = {{"ro", "directory"},
               {"ro/out.txt", fileEntry(0644, 1, oldText)},
               {"out.txt.rescue-XXXXXX", fileEntry(0600, 1, "ka to")}},
     .err = nameWarning("ro/out.txt", readOnly) + cannotWrite("ro/out.txt", readOnly) +
            rescuedIn("out.txt.rescue-XXXXXX")},
    {.name = "read_only_working_directory_sends_the_rescue_home",
     .setup = Setup::readOnlyWorkingDirectory,
     .dictionary = units,
     .input = "y\nout.txt\ncat #w dog\n#q\n",
     .out = failedOut,
     .status = 1,
     .after = {{"ro", "directory"},
               {"ro/units.dat", fileEntry(0644, 1, units)},
               {"home", "directory"},
               {"home/out.txt.rescue-XXXXXX", fileEntry(0600, 1, "ka to")}},
     .err = nameWarning("out.txt", readOnly) + cannotWrite("out.txt", readOnly) +
            rescuedIn("$HOME/out.txt.rescue-XXXXXX")},
};


// Puts what setup names into the sandbox; returns "" on success, "skip: ..."
// when the case cannot run here, or else what failed.  fifoReader gets the
// reading end of the FIFO.
std::string prepareSetup(const Sandbox& box, Setup setup, int& fifoReader) {
  bool ok = true;
  switch (setup) {
    case Setup::nothing:
      break;
    case Setup::fileOfMode0640:
      ok = writeFileIn(box, "out.txt", oldText) == 0 && chmod(pathIn(box, "out.txt").c_str(), 0640) == 0;
      break;
    case Setup::fileOfOtherOwner:
      if (geteuid() != 0) return "skip: only root can give a file to another owner";
      ok = writeFileIn(box, "out.txt", oldText) == 0 && chmod(pathIn(box, "out.txt").c_str(), 0664) == 0 &&
           chown(pathIn(box, "out.txt").c_str(), otherOwner, otherGroup) == 0;
      break;
    case Setup::linkToFile:
      ok = makeDirectoryIn(box, "sub") == 0 && writeFileIn(box, "sub/real.txt", oldText) == 0 &&
           chmod(pathIn(box, "sub/real.txt").c_str(), 0600) == 0 &&
           symlink("sub/real.txt", pathIn(box, "link.txt").c_str()) == 0;
      break;
    case Setup::twoHardLinks:
      ok = writeFileIn(box, "out.txt", oldText) == 0 && chmod(pathIn(box, "out.txt").c_str(), 0644) == 0 &&
           link(pathIn(box, "out.txt").c_str(), pathIn(box, "other.txt").c_str()) == 0;
      break;
    case Setup::fifo:
      // Opened for reading first, so that the program's open does not wait.
      ok = mkfifo(pathIn(box, "pipe").c_str(), 0644) == 0 &&
           (fifoReader = open(pathIn(box, "pipe").c_str(), O_RDONLY | O_NONBLOCK)) >= 0;
      break;
    case Setup::fifoWithoutReader:
      ok = mkfifo(pathIn(box, "pipe").c_str(), 0644) == 0;
      break;
    case Setup::fullFileSystem:
    case Setup::fullFileSystemEmpty:
    case Setup::fullTwoHardLinks: {
      std::string why = mountSmallFileSystem(box);
      if (!why.empty()) return "skip: " + why;
      if (setup != Setup::fullFileSystemEmpty)
        ok = writeFileIn(box, "full/out.txt", oldText) == 0 && chmod(pathIn(box, "full/out.txt").c_str(), 0644) == 0;
      if (setup == Setup::fullTwoHardLinks)
        ok = ok && link(pathIn(box, "full/out.txt").c_str(), pathIn(box, "full/other.txt").c_str()) == 0;
      break;
    }
    case Setup::readOnlyFileSystem:
    case Setup::readOnlyWorkingDirectory: {
      std::string why = mountSmallFileSystem(box, "ro");
      if (!why.empty()) return "skip: " + why;
      const std::string held = setup == Setup::readOnlyFileSystem ? "ro/out.txt" : "ro/units.dat";
      ok = writeFileIn(box, held, setup == Setup::readOnlyFileSystem ? oldText : units) == 0 &&
           chmod(pathIn(box, held).c_str(), 0644) == 0;
      if (setup == Setup::readOnlyWorkingDirectory) ok = ok && makeDirectoryIn(box, "home") == 0;
      why = makeReadOnly(box, "ro");
      if (!why.empty()) return why;
      break;
    }
  }
  return ok ? "" : "could not prepare the sandbox";
}

// Reads what is waiting in the non-blocking descriptor fd; returns the bytes.
std::string drainReader(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

class ComposedFile : public SandboxTestWithParam<FileCase> {};

TEST_P(ComposedFile, LeavesTheDirectoryAsItShould) {
  const FileCase& c = GetParam();
  ASSERT_TRUE(putDictionary(c.dictionary));
  int fifoReader = -1;
  std::string problem = prepareSetup(box, c.setup, fifoReader);
  const std::string mountPoint = mountPointOf(c.setup);
  const bool mounted = !mountPoint.empty() && problem.rfind("skip: ", 0) != 0;
  RunResult run;
  std::map<std::string, std::string> after;
  std::string received;
  if (problem.empty()) {
    RunPlan plan;
    plan.input = c.input;
    // A rescue that goes past the working directory stays in the sandbox.
    plan.environment = {"HOME=" + pathIn(box, "home"), "TMPDIR=" + pathIn(box, "tmp")};
    const bool inReadOnly = c.setup == Setup::readOnlyWorkingDirectory;
    run = runProgram(inReadOnly ? pathIn(box, "ro") : box.dir, plan);
    after = maskRescueNames(snapshot(box));
    run.err = maskRescueNames(run.err);
    const std::string home = pathIn(box, "home");
    for (std::size_t at; (at = run.err.find(home)) != std::string::npos;) run.err.replace(at, home.size(), "$HOME");
    if (fifoReader >= 0) received = drainReader(fifoReader);
  }
  if (fifoReader >= 0) close(fifoReader);
  if (mounted) umount(pathIn(box, mountPoint).c_str());
  if (problem.rfind("skip: ", 0) == 0) GTEST_SKIP() << problem.substr(6);
  ASSERT_EQ(problem, "");

  ASSERT_EQ(describeAbnormalEnd(run), "") << "standard output so far:\n" << run.out;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.exitStatus, c.status);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(after, c.after) << "the sandbox after the run";
  EXPECT_EQ(received, c.fifoReceives) << "what the reader of the FIFO got";
}

// Prints a case as its name in test reports.
void PrintTo(const FileCase& c, std::ostream* stream) { *stream << c.name; }

INSTANTIATE_TEST_SUITE_P(ComposedFile, ComposedFile, testing::ValuesIn(fileCases), NameOfCase());

}  // namespace
