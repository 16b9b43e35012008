/*
 * Turns the checker's command line into a list of files, checks them one after another and folds
 * the outcomes into one exit status. Arguments are read to the end before a file is opened, so a
 * bad option anywhere stops the run with nothing checked. Findings go to standard output, whose
 * final flush also counts towards the status.
 */
#include "check/check.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "scan/dictionary_format.h"

namespace {

// Writes the usage text to standard output.
void writeUsage() {
  // The default file name and the exit statuses are spelled out in this text, so a change to
  // dictionaryFileName or to the check constants must be repeated here.
  std::fputs(
      "Usage: english2velorin-check [--help] [--version] [--] [FILE...]\n"
      "Checks English2Velorin dictionaries (by default \"units.dat\" in the working\n"
      "directory; \"-\" is standard input) for every place where the translator's scan\n"
      "will not do what the author meant.  Each file is read once, as the translator\n"
      "reads it, and each finding is printed on standard output, in file order, as\n"
      "  FILE:LINE: error: MESSAGE\n"
      "  FILE:LINE: warning: MESSAGE\n"
      "A clean file prints nothing.\n"
      "\n"
      "Errors: the file does not end with the header \"# #end\"; a section has no\n"
      "items; a section has an odd number of items; the file begins with a UTF-8\n"
      "byte-order mark; a \"#\" stands where the result of the term before it on its\n"
      "line belongs, and starts a header; the file looks like UTF-16.\n"
      "Warnings: items before the first header; a duplicate term; a term equal to an\n"
      "earlier item; items after the header \"# #end\"; a category name that is\n"
      "nearly \"prefix\", \"subgroup\" or \"disambiguation_of_entries\"; a hint that\n"
      "names a term no lookup finds (these come last, after the file's other\n"
      "findings); a term, result or category that holds a control byte or an\n"
      "invisible character (a no-break or zero-width space, say); CR line ends (said\n"
      "once; lines end at each CR, LF or CRLF); a term that the dialogue takes as a\n"
      "command (\"#q\", \"#h\"; \"#w\", \"#g\" in compose mode), or a hint naming one.\n"
      "Errors make the translator misread whole sections or the whole file;\n"
      "warnings concern one entry or one token, or explain the line numbers.\n"
      "\n"
      "Options:\n"
      "  -h, --help  print this help and exit\n"
      "  --version   print the program's name and version and exit\n"
      "  --          end of options: every later argument is a file\n"
      "\n"
      "Exit status: 0 no error (warnings allowed), 1 at least one error, 2 a file\n"
      "could not be read, an unknown option, or standard output could not be written\n"
      "(these are reported on standard error).\n",
      stdout);
}


// The checker's options, in the order readOption tells them by.
constexpr OptionDef checkOptions[] = {
    {'h', "help", nullptr},
    {0, "version", nullptr},
};

}  // namespace

int runCheckCommand(int argc, char** argv) {
  // Set before options are read, because refusals and reports begin with this name.
  programName = "english2velorin-check";
  // Must come before any file is opened; it also records a closed standard output, which
  // finishStandardOutput later reports as a failure.
  openStandardStreams();
  std::vector<const char*> files;
  OptionReader reader{argc, argv};
  const char* value;
  // Results of zero or more are indexes into checkOptions, so cases 0 and 1 follow that table's
  // order; the other outcomes are negative and cannot collide with them.
  for (int got; (got = readOption(reader, checkOptions, std::size(checkOptions), value)) != optionsDone;) {
    switch (got) {
      case optionRefused:
        return checkBadUsage;
      case optionOperand:
        // The pointer leads into argv, so no copy is needed.
        files.push_back(value);
        break;
      // Acts at once: in "a.dat --help" the file already gathered is not checked.
      case 0:
        writeUsage();
        return finishStandardOutput();
      case 1:
        writeVersion();
        return finishStandardOutput();
    }
  }
  // Also reached when "--" is the sole argument.
  if (files.empty()) files.push_back(dictionaryFileName);
  enableProgress();
  int worst = checkClean;
  // The maximum works because the outcomes are numbered by gravity: files yielding 1, 0 and 2 give
  // 2, and a later clean file never lowers the result.
  for (const char* file : files) worst = std::max(worst, checkDictionaryFile(file, stdout));
  return std::max(worst, finishStandardOutput());
}
