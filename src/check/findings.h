// The lines of the checker's report, "FILE:LINE: error: MESSAGE" and
// "FILE:LINE: warning: MESSAGE", and the list that holds a file's findings
// until their section is complete.  The list keeps memory flat: past a few
// hundred findings it moves them to a temporary file and appends there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum Severity { severityWarning, severityError };

// One line of the report.
struct Finding {
  std::uint64_t line;
  int severity;  // a Severity
  std::string message;
};

// Findings of one file, held in the order they were added.
struct HeldFindings {
  const char* file = nullptr;  // the file's name in the lines written
  std::vector<Finding> held;   // in memory, while there are few
  std::FILE* spill = nullptr;  // once open, holds every finding instead, as written lines
  bool spillRefused = false;   // no temporary file could be made: the findings stay in memory
  int spillError = 0;          // errno of the first failed write or read of the spill file, or 0
};

// Findings held in memory before they all go to the spill file.
inline constexpr std::size_t heldFindingLimit = 256;

// Writes one finding of the file named file as a line to stream, the
// report, erasing the progress line first when both share a terminal.
void writeFinding(std::FILE* stream, const char* file, const Finding& finding);
// Adds a finding after those held; past heldFindingLimit they all move to a
// temporary file (or stay in memory if none can be made; it is not tried
// again).
void holdFinding(HeldFindings& findings, Finding finding);
// Writes the held findings to out, the report, in order (erasing the
// progress line first, as writeFinding does) and empties the list; returns
// 0, or the errno of a failed write or read of the spill file (the findings
// written are then incomplete).
int writeHeldFindings(HeldFindings& findings, std::FILE* out);
// Empties the list without writing it.
void dropHeldFindings(HeldFindings& findings);
