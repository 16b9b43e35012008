// The session tables' runner: one case in a fresh sandbox, checked through
// GoogleTest.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

#include "e2e.h"

void checkSession(const SessionCase& session) {
  SCOPED_TRACE(session.name);
  Sandbox box = makeSandbox();
  ASSERT_FALSE(box.dir.empty()) << "could not make a temporary directory";
  int setupFailed = prepareDictionary(box, session.dictionary);
  for (const auto& [name, bytes] : session.prepared) setupFailed |= writeFileIn(box, name, bytes);
  for (const auto& name : session.directories) setupFailed |= makeDirectoryIn(box, name);
  if (setupFailed != 0) {
    removeSandbox(box);
    FAIL() << "could not prepare the sandbox";
  }

  RunPlan plan;
  plan.input = session.input;
  const MidRunChange& change = session.change;
  if (change.afterPrompts > 0) {
    plan.marker = change.marker;
    plan.hookAfter = change.afterPrompts;
    plan.restInput = change.restInput;
    plan.signalAtHook = change.signal;
    plan.hook = [&box, &change] {
      if (change.signal != 0) return;
      if (change.removeDictionary || change.fifoDictionary) removeFileIn(box, "units.dat");
      if (change.fifoDictionary) {
        mkfifo(pathIn(box, "units.dat").c_str(), 0600);
      } else if (!change.removeDictionary) {
        writeFileIn(box, "units.dat", change.newDictionary);
      }
    };
    if (change.lateSignal != 0) {
      // Sent once the program holds the new "units.dat" open, waiting on
      // it for what the rest of the input asked; a program that never
      // opens it gets no signal (its pid could be another's by then) and
      // fails the case by its timeout.
      plan.watch = [&change](pid_t pid) {
        std::thread([pid, sig = change.lateSignal] {
          const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!holdsOpenFile(pid, [](const std::string& path) { return path.ends_with("/units.dat"); })) {
            if (std::chrono::steady_clock::now() >= giveUp) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          kill(pid, sig);
        }).detach();
      };
    }
  }
  plan.ignoredSignal = session.ignoredSignal;
  RunResult result = runProgram(box.dir, plan);
  std::map<std::string, std::string> files = maskRescueNames(readFilesIn(box));
  removeSandbox(box);

  std::string abnormal = describeAbnormalEnd(result, session.endedBy);
  ASSERT_EQ(abnormal, "") << "standard output so far:\n" << result.out;
  EXPECT_EQ(result.out, session.out);
  if (session.endedBy == 0) {
    EXPECT_EQ(result.exitStatus, session.status);
  }
  EXPECT_EQ(maskRescueNames(result.err), session.err);
  EXPECT_EQ(files, session.files) << "files in the working directory after the run";
}

void PrintTo(const SessionCase& session, std::ostream* stream) { *stream << session.name; }
