#include "dialogue/dialogue.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <unistd.h>

#include "compose/compose.h"
#include "compose/output_file.h"
#include "cli/command_line.h"
#include "console/console.h"
#include "scan/dictionary.h"

std::string entry;
int translateResult = 0;

namespace {

constexpr std::string_view ruleLine =
    "================================================================================";
constexpr std::string_view titleLine =
    "            English2Velorin 0.05 -- English terms into Velorin units            ";
constexpr std::string_view modeQuestion = "Would you like to utilize the compose mode (Y/N)? ";
constexpr std::string_view plainPrompt = "english entry>";
constexpr std::string_view notFoundMessage = " CAT:#end -- The term entered was not in the database.";
constexpr std::string_view helpTitle = "How to use English2Velorin from version 0.05 up--";
constexpr std::string_view helpText =
    "The prompt 'english entry>' asks you for an English term you want translated into Velorin. "
    "Type in such a term and press enter. The program will search 'units.dat' until it finds the "
    "term. Upon finding the term, the program will display the result with the Velorin unit or "
    "subword and then the category the term was found in. Use #q at the 'english entry>' prompt "
    "to discontinue execution.  ...  You obviously do not need to know what '#h' does.";
constexpr std::string_view farewell = "Thank you for using English2Velorin. Goodbye.";

// Writes the help: its title line, then the help text as one line.
void writeHelp() {
  writeText(helpTitle);
  writeLineEnd();
  writeText(helpText);
  writeLineEnd();
}

// Returns the sample dictionary installed with the program, or null when
// there is none: in the data directory the program was configured with, or
// in the same place relative to the running program (an install moved
// elsewhere, or made under a staging root).
const char* findSampleDictionary() {
  static std::string found;
  if (access(E2V_SAMPLE_DICTIONARY, R_OK) == 0) return E2V_SAMPLE_DICTIONARY;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return nullptr;
  std::string beside(self, static_cast<std::size_t>(n));
  beside.erase(beside.rfind('/') + 1);
  beside += E2V_SAMPLE_FROM_PROGRAM;
  char resolved[PATH_MAX];
  if (!realpath(beside.c_str(), resolved) || access(resolved, R_OK) != 0) return nullptr;
  found = resolved;
  return found.c_str();
}

// Says on standard error why the dictionary could not be read, and, when
// there is none in the working directory, where the installed sample is.
void reportDictionaryFailure() {
  report(dictionaryFileName, "cannot read", dictionaryError);
  if (dictionaryError != ENOENT) return;
  if (const char* sample = findSampleDictionary())
    std::fprintf(stderr, "%s: the installed sample is %s; copy it here to use it\n", programName, sample);
}

// Ends the dialogue at a quit: writes the composed text file when one was
// chosen, closes the dictionary and says goodbye; returns translateDone, or
// translateFailed when the file could not be written.
int quitDialogue() {
  if (modeOfOutput[1] == 1 && keepComposition() != 0) return translateFailed;
  // Normally closed after the last lookup already; one cut short by a signal
  // leaves it open.
  closeDictionary();
  writeText(farewell);
  flushOutput();
  return translateDone;
}

// Ends the dialogue after the dictionary failed at a lookup or memory ran
// out: closes the dictionary and keeps the composition in the chosen file,
// with no farewell; returns translateFailed.
int failDialogue() {
  // A read or an allocation that failed in the middle of a lookup leaves it open.
  closeDictionary();
  if (modeOfOutput[1] == 1) keepComposition();
  return translateFailed;
}

// Runs the dialogue from the banner to its end; returns one of the results
// of translate.  A failed allocation is thrown on to translate.
int runDialogue() {
  // A dictionary that is a FIFO or a device waits for its writer as
  // standard input waits for the user: an end signal ends the wait.
  dictionaryStream.waitSignals = listEndSignals();
  writeText(ruleLine);
  writeText(titleLine);
  writeText(ruleLine);
  writeLineEnd();
  if (countTokens(dictionaryFileName) != 0) {
    // A count that gave way to an end signal did not fail.
    if (!endSignal) reportDictionaryFailure();
    return translateStartFailed;
  }

  writeText(modeQuestion);
  // Without an answer the run ends as at a quit; no file has been chosen.
  if (!readWord(entry)) return quitDialogue();
  if (entry == "n" || entry == "N") {
    modeOfOutput[0] = 0;
  } else {
    modeOfOutput[0] = 1;
    if (!askOutputFileName()) return quitDialogue();
  }
  subGroupOpen = 0;
  subGroupSaved = 0;

  for (;;) {
    if (modeOfOutput[0] != 0 && modeOfOutput[0] != 1) return translateBadMode;
    if (modeOfOutput[0] == 0) {
      writeText(plainPrompt);
    } else {
      writeComposePrompt();
    }
    // End of input is taken as "#q", so that a piped session ends in order.
    if (!readWord(entry) || entry == "#q") return quitDialogue();
    if (entry == "#h") {
      writeHelp();
      continue;
    }
    if (modeOfOutput[0] == 1 && entry == "#w") {
      endWord();
      continue;
    }
    if (modeOfOutput[0] == 1 && entry == "#g") {
      endGroup();
      continue;
    }
    int outcome = lookUpEntry(dictionaryFileName, entry);
    // A signal during the lookup abandons it; the run ends as at the end of input.
    if (outcome == lookupInterrupted || endSignal) return quitDialogue();
    if (outcome == lookupFailed) {
      reportDictionaryFailure();
      return failDialogue();
    }
    if (outcome == lookupNotFound) {
      writeText(notFoundMessage);
      writeLineEnd();
    } else if (modeOfOutput[0] == 0) {
      writeText(token);
      writeText(" CAT:");
      writeText(category);
      writeLineEnd();
    } else if (modeOfOutput[0] == 1) {
      placeResult(token, category);
    } else {
      closeDictionary();
      return translateBadMode;
    }
    closeDictionary();
  }
}

}  // namespace

int translate() {
  try {
    return runDialogue();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s\n", programName, std::strerror(ENOMEM));
    return failDialogue();
  }
}

void recordEndSignal(int sig) {
  endSignal = sig;
  scanStopRequested = 1;
}

void reportResult(int result) {
  if (result < 0) {
    writeText("translate()<0 ERROR");
    writeLineEnd();
    writeText("ERROR --check .dat file(s)");
  } else if (result > 0) {
    writeText("modeOfOutput[0]!=0 && modeOfOutput[0]!=1 ERROR");
    writeLineEnd();
    writeText("ERROR --undependable variable within routine");
  }
  flushOutput();
  // The dialogue ended as at the end of input, but the input had failed.
  if (inputError != 0 && !endSignal) report("standard input", "cannot read", inputError);
  // A reader that went away on purpose (the end of a pipeline) is no fault worth a word.
  if (outputFailed && outputError != EPIPE && !endSignal) report("standard output", "cannot write", outputError);
}

int exitStatusFor(int result) {
  return result == translateDone && !outputFailed && inputError == 0 ? 0 : 1;
}
