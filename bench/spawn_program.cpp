/*
 * Sets up the child's input, output and directory as file actions, spawns it and blocks until it
 * ends.
 */
#include "spawn_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

int runSpawned(const char* dir, const char* program, const std::vector<const char*>& args, const char* input) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // The child performs these in order, so a relative input path is opened from the caller's
  // directory, before the change to dir.
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               (!dir || posix_spawn_file_actions_addchdir_np(&actions, dir) == 0);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (ready && posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A child killed by a signal has no exit status, so it gives -1 too.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
