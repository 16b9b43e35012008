#include "check/findings.h"

#include <cerrno>
#include <utility>

#include "cli/progress.h"
#include "store/spill_file.h"

namespace {

// Writes one finding of the file named file as a line to stream, be it the
// report or the spill file.
void writeFindingLine(std::FILE* stream, const char* file, const Finding& finding) {
  std::fprintf(stream, "%s:%llu: %s: %s\n", file, static_cast<unsigned long long>(finding.line),
               finding.severity == severityError ? "error" : "warning", finding.message.c_str());
}

}  // namespace

void writeFinding(std::FILE* stream, const char* file, const Finding& finding) {
  clearProgressForOutput();
  writeFindingLine(stream, file, finding);
}

// Keeps the errno of the spill file's first failure, if it has failed.
void noteSpillError(HeldFindings& findings) {
  if (findings.spillError == 0 && std::ferror(findings.spill)) findings.spillError = errno ? errno : EIO;
}

void holdFinding(HeldFindings& findings, Finding finding) {
  if (findings.spill) {
    writeFindingLine(findings.spill, findings.file, finding);
    noteSpillError(findings);
    return;
  }
  findings.held.push_back(std::move(finding));
  if (findings.held.size() <= heldFindingLimit || findings.spillRefused) return;
  findings.spill = openSpillFile();
  if (!findings.spill) {
    findings.spillRefused = true;
    return;
  }
  for (const Finding& held : findings.held) writeFindingLine(findings.spill, findings.file, held);
  noteSpillError(findings);
  findings.held.clear();
  findings.held.shrink_to_fit();
}

int writeHeldFindings(HeldFindings& findings, std::FILE* out) {
  for (const Finding& held : findings.held) writeFinding(out, findings.file, held);
  if (findings.spill) {
    errno = 0;
    if (std::fflush(findings.spill) != 0) noteSpillError(findings);
    std::rewind(findings.spill);
    // Not on the stack, which may be small (ulimit -s 64).
    static char block[65536];
    std::size_t got;
    clearProgressForOutput();
    while ((got = std::fread(block, 1, sizeof block, findings.spill)) > 0) std::fwrite(block, 1, got, out);
    noteSpillError(findings);
  }
  int failure = findings.spillError;
  dropHeldFindings(findings);
  return failure;
}

void dropHeldFindings(HeldFindings& findings) {
  if (findings.spill) std::fclose(findings.spill);
  findings.spill = nullptr;
  findings.spillError = 0;
  findings.held.clear();
}
