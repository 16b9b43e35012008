// e2v-measure: runs a program with this process's standard input and output
// and writes its wall time, peak resident memory and exit status to a file.
//
//   e2v-measure RESULT-FILE PROGRAM [ARGUMENT...]
//
// The result file holds the lines "seconds S", "maxrss_kib K" and
// "status N" (N is 128 + the signal when the program was killed).  The
// peak is the kernel's own account of the child (getrusage), the same
// figure /usr/bin/time -v calls "Maximum resident set size".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: e2v-measure RESULT-FILE PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child < 0) {
    std::perror("e2v-measure: fork");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::perror("e2v-measure: exec");
    ::_exit(127);
  }
  int waitStatus = 0;
  struct rusage usage {};
  if (::wait4(child, &waitStatus, 0, &usage) < 0) {
    std::perror("e2v-measure: wait");
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror("e2v-measure: result file");
    return 2;
  }
  std::fprintf(out, "seconds %.6f\nmaxrss_kib %ld\nstatus %d\n", seconds, usage.ru_maxrss, status);
  return std::fclose(out) == 0 ? 0 : 2;
}
