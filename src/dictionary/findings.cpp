/*
 * Holds findings in memory up to heldFindingLimit, then moves them as formatted text to a
 * temporary file, until they are written out in order or dropped.
 */
#include "dictionary/findings.h"

#include <utility>

void writeFinding(std::FILE* stream, const char* file, const Finding& finding) {
  std::fprintf(stream, "%s:%llu: %s: %s\n", file, static_cast<unsigned long long>(finding.line),
               finding.severity == severityError ? "error" : "warning", finding.message.c_str());
}

void holdFinding(HeldFindings& findings, Finding finding) {
  if (findings.spill) {
    writeFinding(findings.spill, findings.file, finding);
    return;
  }
  findings.held.push_back(std::move(finding));
  if (findings.held.size() <= heldFindingLimit) return;
  findings.spill = std::tmpfile();
  // Without a temporary file the findings stay in memory past the limit, and the next one tries
  // again.
  if (!findings.spill) return;
  for (const Finding& held : findings.held) writeFinding(findings.spill, findings.file, held);
  findings.held.clear();
  findings.held.shrink_to_fit();
}

void writeHeldFindings(HeldFindings& findings, std::FILE* out) {
  // Spilling empties held, so only one of the two places has findings and their order is kept.
  for (const Finding& held : findings.held) writeFinding(out, findings.file, held);
  if (findings.spill) {
    // A stream needs repositioning between writing and reading.
    std::rewind(findings.spill);
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, findings.spill)) > 0)
      std::fwrite(block, 1, got, out);
  }
  dropHeldFindings(findings);
}

void dropHeldFindings(HeldFindings& findings) {
  if (findings.spill) std::fclose(findings.spill);
  // Closing deleted the temporary file; null sends later findings to memory again.
  findings.spill = nullptr;
  findings.held.clear();
}
