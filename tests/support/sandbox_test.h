// What the GoogleTest programs share beyond e2e.h: a fixture that gives each
// test a fresh sandbox of its own, and the generator that names the tests of
// a table after its cases.  Only the tests include it; the benchmarks and
// fuzzers have no GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e.h"

// A test that runs in a fresh sandbox, made before the test and removed after
// it however it ends.  A sandbox that cannot be made fails the test before
// its body runs; a fixture that adds a SetUp of its own calls this one.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(box.dir.empty()) << "could not make a temporary directory"; }

  // Writes bytes as the file name in the sandbox, replacing it; for
  // ASSERT_TRUE, whose failure then names the file.
  ::testing::AssertionResult putFile(const std::string& name, const std::string& bytes) const {
    if (writeFileIn(box, name, bytes) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not write " << pathIn(box, name);
  }
  // Writes bytes as the sandbox's "units.dat", as putFile does.
  ::testing::AssertionResult putDictionary(const std::string& bytes) const { return putFile("units.dat", bytes); }
  // Writes pieces as the sandbox's "units.dat" block by block, never holding
  // them whole; for ASSERT_TRUE, as putFile.
  ::testing::AssertionResult putDictionary(const Pieces& pieces) const {
    if (writePiecesIn(box, "units.dat", pieces) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not write " << pathIn(box, "units.dat");
  }

 private:
  ScopedSandbox scoped;

 protected:
  const Sandbox& box = scoped.box;  // the test's sandbox
};

// SandboxTest for the tests of a table, whose case GetParam() gives.
template <class Case>
class SandboxTestWithParam : public SandboxTest, public ::testing::WithParamInterface<Case> {};

// Names each test of a table after the name field of its case, as the last
// argument of INSTANTIATE_TEST_SUITE_P; the names must be distinct and made
// of letters, digits and underscores.
struct NameOfCase {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};
