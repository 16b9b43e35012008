// The checker's held findings: whether they stay in memory or move to the
// spill file, they come out in the order they were added, each once, and
// the list can be used again afterwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "check/findings.h"

namespace {

// Reads everything written to stream from its start; returns it.
std::string readBack(std::FILE* stream) {
  std::rewind(stream);
  std::string bytes;
  for (int c; (c = std::fgetc(stream)) != EOF;) bytes += static_cast<char>(c);
  return bytes;
}

TEST(HeldFindings, ComeOutInOrderOnEitherSideOfTheSpill) {
  HeldFindings findings;
  findings.file = "d.dat";
  for (std::size_t count : {std::size_t{0}, std::size_t{1}, heldFindingLimit, heldFindingLimit + 1,
                            3 * heldFindingLimit}) {
    SCOPED_TRACE(count);
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) {
      int severity = i % 3 == 0 ? severityError : severityWarning;
      holdFinding(findings, {i + 2, severity, "m" + std::to_string(i)});
      expected += "d.dat:" + std::to_string(i + 2) +
                  (severity == severityError ? ": error: m" : ": warning: m") + std::to_string(i) + "\n";
    }
    EXPECT_EQ(findings.spill != nullptr, count > heldFindingLimit);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    writeHeldFindings(findings, out);
    EXPECT_EQ(readBack(out), expected);
    std::fclose(out);
    EXPECT_TRUE(findings.held.empty());
    EXPECT_EQ(findings.spill, nullptr);
  }
}

TEST(HeldFindings, DroppedFindingsAreNeverWritten) {
  HeldFindings findings;
  findings.file = "d.dat";
  for (std::size_t i = 0; i < 2 * heldFindingLimit; ++i)
    holdFinding(findings, {1, severityWarning, "old"});
  dropHeldFindings(findings);
  holdFinding(findings, {5, severityError, "new"});
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  writeHeldFindings(findings, out);
  EXPECT_EQ(readBack(out), "d.dat:5: error: new\n");
  std::fclose(out);
}

// A spill file that cannot be written (a full disk, here a stream open
// only for reading) loses findings: that is told, not passed over.
TEST(HeldFindings, SpillThatCannotBeWrittenIsReported) {
  HeldFindings findings;
  findings.file = "d.dat";
  findings.spill = std::fopen("/dev/null", "r");
  ASSERT_NE(findings.spill, nullptr);
  for (std::size_t i = 0; i < 3 * heldFindingLimit; ++i) holdFinding(findings, {i + 1, severityWarning, "m"});
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(writeHeldFindings(findings, out), EBADF);
  std::fclose(out);
  EXPECT_EQ(findings.spill, nullptr);
  // The list is whole again for the next section.
  holdFinding(findings, {9, severityError, "next"});
  out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(writeHeldFindings(findings, out), 0);
  EXPECT_EQ(readBack(out), "d.dat:9: error: next\n");
  std::fclose(out);
}

}  // namespace
