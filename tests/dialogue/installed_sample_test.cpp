// Where a translator started without a dictionary says the installed
// sample is: in the data directory it was configured with, or in the same
// place relative to the program itself, so that an install under another
// prefix or a staging root still names its own sample.  The program is
// copied into a tree of that layout, so these cases run on the build
// machine only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e.h"
#include "sandbox_test.h"

namespace {

using InstalledSample = SandboxTest;

// Lays out the sandbox as an install: bin/english2velorin, and the sample
// as share/english2velorin/units.dat when withSample is set; work/ is empty.
// Returns true when it could.
bool layOutInstall(const Sandbox& box, bool withSample) {
  std::error_code error;
  std::filesystem::create_directories(pathIn(box, "bin"), error);
  std::filesystem::create_directories(pathIn(box, "work"), error);
  std::filesystem::copy_file(E2V_PROGRAM, pathIn(box, "bin/english2velorin"), error);
  if (error) return false;
  if (!withSample) return true;
  std::filesystem::create_directories(pathIn(box, "share/english2velorin"), error);
  return !error && writeFileIn(box, "share/english2velorin/units.dat", sampleUnits) == 0;
}

// Runs the copied program in work/ with a session that stops at once; returns what it produced.
RunResult runInstalled(const Sandbox& box) {
  RunPlan plan;
  plan.input = "n\n#q\n";
  plan.program = pathIn(box, "bin/english2velorin");
  return runProgram(pathIn(box, "work"), plan);
}

TEST_F(InstalledSample, IsNamedWhenTheWorkingDirectoryHasNoDictionary) {
  ASSERT_TRUE(layOutInstall(box, true));
  RunResult run = runInstalled(box);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.out, banner() + errorReport);
  EXPECT_EQ(run.exitStatus, 1);
  // A sample installed where the build was configured to put it comes first.
  const std::string sample = std::filesystem::canonical(pathIn(box, "share/english2velorin/units.dat")).string();
  const std::string hint =
      sampleHint().empty() ? "english2velorin: the installed sample is " + sample + "; copy it here to use it\n"
                           : sampleHint();
  EXPECT_EQ(run.err, cannotRead("units.dat", "No such file or directory") + hint);
}

TEST_F(InstalledSample, IsNotNamedWhereNoneIsInstalled) {
  ASSERT_TRUE(layOutInstall(box, false));
  RunResult run = runInstalled(box);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.err, cannotRead("units.dat", "No such file or directory") + sampleHint());
}

TEST_F(InstalledSample, IsNotNamedWhenTheDictionaryIsThereButUnreadable) {
  ASSERT_TRUE(layOutInstall(box, true));
  ASSERT_EQ(makeDirectoryIn(box, "work/units.dat"), 0);
  RunResult run = runInstalled(box);
  ASSERT_EQ(describeAbnormalEnd(run), "");
  EXPECT_EQ(run.err, cannotRead("units.dat", "Is a directory"));
}

}  // namespace
