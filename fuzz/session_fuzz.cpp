// Fuzzing of whole dialogues: a dictionary and a typed session go through
// translate and the report, as main runs them, in plain mode and in compose
// mode with a file.  Each run must end by itself, without a sanitizer
// report, and give the same output, status and file when repeated; with
// standard output failing part-way the run must still end, fail its exit
// status and save the same file.  The output and the file must moreover be
// those of a model of the dialogue written here from its rules, on top of
// the tests' plain ">>" reference lookup.
//
// The input is the dictionary, the byte 0x01, then the typed session.
// Without that byte the whole input is the session, typed against a small
// dictionary with every category that steers compose mode.
//
// The dialogue runs in this process, so that the fuzzer sees its coverage:
// standard input is a memory file put on its descriptor and standard output
// one that cannot grow past a set size, swapped in around each run,
// the program-wide state is reset before it, and the working directory is a
// private temporary directory holding "units.dat".  The mode answer and the
// file name are typed by this harness, never by the fuzzer, so a run can only
// ever write "out.txt" there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "compose/compose.h"
#include "compose/output_file.h"
#include "console/console.h"
#include "dialogue/dialogue.h"
#include "scan/dictionary.h"
#include "dictionary_generator.h"
#include "e2e.h"
#include "fuzz_support.h"
#include "scan/reference_scan.h"

namespace {

constexpr char partSeparator = '\x01';
// A dialogue's output grows at most with the square of its input; far more
// than that means it is spinning.
constexpr std::size_t outputLimit = std::size_t{64} << 20;

const char* const builtInDictionary =
    "# noun\ncat ka\ndog to\neye mi\nleaf lo\npig pi\nrat ra\n"
    "# prefix\nnot ne\nagain re\n"
    "# subgroup\nwhich su\nthat sa\n"
    "# disambiguation_of_entries\nbank shore|money\n"
    "# verb\nrun ru\n"
    "# #end\n";

std::string workDir;  // the private working directory of the dialogues
int homeDir = -1;     // the directory the fuzzer was started in

// Puts every program-wide variable back to its state at program start; returns nothing.
void resetProgramState() {
  entry.clear();
  modeOfOutput[0] = modeOfOutput[1] = 0;
  translateResult = 0;
  text.clear();
  group.clear();
  word.clear();
  subGroup.clear();
  subWord.clear();
  prefix.clear();
  subGroupOpen = subGroupSaved = prefixOpen = 0;
  outputFileName.clear();
  if (outputStream) std::fclose(outputStream);
  outputStream = nullptr;
  closeDictionary();
  token.clear();
  category.clear();
  tokenCount = 0;
  scanIndex = 0;
  outputFailed = false;
  outputError = 0;
  outputFileError = 0;
  dictionaryError = 0;
}

// What one run left behind.
struct Run {
  std::string out;   // standard output
  int status = -1;   // the exit status main would give
  bool wroteFile = false;
  std::string file;  // the bytes of out.txt
};

// Runs the dialogue as main does on typed input, standard output failing
// beyond failAfter bytes; returns what it left.
Run runDialogue(std::string_view typed, std::size_t failAfter) {
  std::error_code error;
  std::filesystem::remove("out.txt", error);
  resetProgramState();

  // The console reads standard input from its descriptor, as in the program.
  int typedFile = memfd_create("typed", 0);
  if (typedFile < 0 || write(typedFile, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()) ||
      lseek(typedFile, 0, SEEK_SET) != 0)
    std::abort();
  int realIn = dup(STDIN_FILENO);
  if (realIn < 0 || dup2(typedFile, STDIN_FILENO) < 0) std::abort();
  close(typedFile);
  // Standard output is a file in memory that cannot grow past its size:
  // writes beyond failAfter bytes fail, and beyond outputLimit in any case.
  int outFile = memfd_create("out", MFD_ALLOW_SEALING);
  const std::size_t room = std::min(failAfter, outputLimit + 1);
  if (outFile < 0 || ftruncate(outFile, static_cast<off_t>(room)) != 0 ||
      fcntl(outFile, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0)
    std::abort();
  int realOut = dup(STDOUT_FILENO);
  if (realOut < 0 || dup2(outFile, STDOUT_FILENO) < 0) std::abort();

  // The program's reports of the failing output go nowhere: the fuzzer's
  // own standard error is for faults.
  int realErr = dup(STDERR_FILENO);
  int nowhere = open("/dev/null", O_WRONLY);
  if (realErr < 0 || nowhere < 0 || dup2(nowhere, STDERR_FILENO) < 0) std::abort();
  close(nowhere);

  prepareConsole();
  translateResult = translate();
  reportResult(translateResult);
  Run run;
  run.status = exitStatusFor(translateResult);

  dup2(realErr, STDERR_FILENO);
  close(realErr);
  dup2(realIn, STDIN_FILENO);
  close(realIn);
  dup2(realOut, STDOUT_FILENO);
  close(realOut);
  // What was written is what lies before the file's position.
  const off_t written = lseek(outFile, 0, SEEK_CUR);
  if (written < 0) std::abort();
  // Output that fails unasked has run into the limit.
  if (failAfter == SIZE_MAX && outputFailed) {
    std::fprintf(stderr, "ENDLESS: the dialogue wrote more than %zu bytes\n", outputLimit);
    std::abort();
  }
  run.out.resize(static_cast<std::size_t>(written));
  if (pread(outFile, run.out.data(), run.out.size(), 0) != written) std::abort();
  close(outFile);

  std::ifstream file("out.txt", std::ios::binary);
  if (file) {
    run.wroteFile = true;
    run.file.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return run;
}

// Stops the run with a message; returns never.
[[noreturn]] void reportFault(const char* what, std::string_view mode) {
  std::fprintf(stderr, "FAULT in %.*s: %s\n", static_cast<int>(mode.size()), mode.data(), what);
  std::abort();
}

// Runs typed twice and checks that both runs agree; returns the first run.
Run runTwice(const std::string& typed, std::string_view mode) {
  Run first = runDialogue(typed, SIZE_MAX);
  Run second = runDialogue(typed, SIZE_MAX);
  if (first.out != second.out) reportFault("the output differs between two runs", mode);
  if (first.status != second.status) reportFault("the exit status differs between two runs", mode);
  if (first.wroteFile != second.wroteFile || first.file != second.file)
    reportFault("the composed file differs between two runs", mode);
  return first;
}

// ---- a model of the dialogue ------------------------------------------------

// What the model expects of one run.
struct Expected {
  std::string out;
  int status = 0;
  bool wroteFile = false;
  std::string file;
};

// The composition of compose mode, kept by the model.
struct Composition {
  std::string text, group, word, subGroup, subWord, prefix;
  bool subGroupOpen = false, subGroupSaved = false, prefixOpen = false;
};

// Tells the compose prompt for the flags; returns it.
std::string composePromptOf(const Composition& c) {
  std::string suffix;
  if (c.subGroupOpen) suffix += " - SUBGRP";
  if (c.prefixOpen) suffix += " - PREFIX";
  return composePrompt(suffix + ">");
}

// Places a found result and tells the display it writes; returns the display.
std::string placeInModel(Composition& c, const std::string& result, const std::string& cat) {
  const std::string mainLine = c.text + c.group + c.word + "\n";
  if (cat == "disambiguation_of_entries") return mainLine + result + "\n";
  if (cat == "subgroup") {
    c.word += result;
    c.subGroupOpen = true;
    return c.text + c.group + c.word + "\n";
  }
  if (cat == "prefix") {
    c.prefix = result;
    c.prefixOpen = true;
  } else if (c.prefixOpen) {
    c.prefix += result;
  } else if (c.subGroupOpen) {
    c.subWord += result;
  } else {
    c.word += result;
  }
  std::string edited = c.prefixOpen ? c.prefix + "-EDIT-" : "";
  if (!c.subGroupOpen) return c.text + c.group + edited + c.word + "\n";
  return c.text + c.group + c.word + "\n\nSUB:" + c.subGroup + edited + c.subWord + "\n";
}

// Ends a word ("#w") in the model; returns nothing.
void endWordInModel(Composition& c) {
  std::string& current = c.subGroupOpen ? c.subWord : c.word;
  std::string& finished = c.subGroupOpen ? c.subGroup : c.group;
  if (c.prefixOpen) {
    current = c.prefix + current;
    c.prefix.clear();
    c.prefixOpen = false;
  }
  finished += current + " ";
  current.clear();
}

// Ends a group or the open subgroup ("#g") in the model; returns what it writes.
std::string endGroupInModel(Composition& c) {
  if (c.subGroupOpen) {
    c.subGroup += c.subWord + " ";
    c.subWord.clear();
    c.subGroupOpen = false;
    c.subGroupSaved = true;
    return "SUBGRP SAVED\n";
  }
  c.group += c.word + " ";
  c.text += c.group + "\n";
  if (c.subGroupSaved) {
    c.text += c.subGroup + "\n";
    c.subGroup.clear();
    c.subGroupSaved = false;
  }
  c.group.clear();
  c.word.clear();
  return "";
}

// Runs the model on a session typed after the mode answer ("n" for plain,
// "y" and the file name out.txt for compose) in the working directory;
// returns what the program must do.
Expected modelDialogue(std::string_view session, bool compose) {
  Expected e;
  RefDictionary ref;
  e.out = banner();
  if (referenceCountTokens(dictionaryFileName, ref) != 0) {
    e.out += errorReport;
    e.status = 1;
    return e;
  }
  e.out += modeQuestion;
  if (compose) e.out += fileQuestion;
  Composition c;
  auto quit = [&] {
    if (compose) {
      e.wroteFile = true;
      e.file = c.text + c.group + c.word;
    }
    e.out += farewell;
  };
  for (std::string_view w : splitTokens(session)) {
    e.out += compose ? composePromptOf(c) : plainPrompt;
    if (w == "#q") {
      quit();
      return e;
    }
    if (w == "#h") {
      e.out += helpOutput();
    } else if (compose && w == "#w") {
      endWordInModel(c);
    } else if (compose && w == "#g") {
      e.out += endGroupInModel(c);
    } else {
      int outcome = referenceLookUp(dictionaryFileName, w, ref);
      if (outcome == lookupNotFound) {
        e.out += notFound;
      } else if (outcome == lookupFound) {
        e.out += compose ? placeInModel(c, ref.token, ref.category) : ref.token + " CAT:" + ref.category + "\n";
      } else {
        std::abort();  // the dictionary cannot fail here
      }
    }
  }
  e.out += compose ? composePromptOf(c) : plainPrompt;
  quit();
  return e;
}

// Stops the run where a run and the model part; returns nothing.
void checkAgainstModel(const std::string& actual, const std::string& expected, const char* what,
                       std::string_view mode) {
  if (actual == expected) return;
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  std::fprintf(stderr, "FAULT in %.*s: %s differs from the model at byte %zu of %zu (model: %zu)\n",
               static_cast<int>(mode.size()), mode.data(), what, at, actual.size(), expected.size());
  std::abort();
}

}  // namespace

// Makes the private working directory; returns 0.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  homeDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (homeDir < 0) std::abort();
  workDir = makeFuzzDirectory();
  return 0;
}

// Runs one input in the private working directory; returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fuzzer's own files (logs, crash inputs) stay where it was started.
  if (chdir(workDir.c_str()) != 0) std::abort();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find(partSeparator);
  std::string_view dictionary = split == std::string_view::npos ? builtInDictionary : input.substr(0, split);
  std::string_view session = split == std::string_view::npos ? input : input.substr(split + 1);
  {
    std::ofstream file("units.dat", std::ios::binary | std::ios::trunc);
    file.write(dictionary.data(), static_cast<std::streamsize>(dictionary.size()));
  }

  Run plain = runTwice("n\n" + std::string(session), "plain mode");
  Expected plainModel = modelDialogue(session, false);
  checkAgainstModel(plain.out, plainModel.out, "standard output", "plain mode");
  if (plain.status != plainModel.status) reportFault("the exit status differs from the model", "plain mode");
  if (plain.wroteFile) reportFault("plain mode wrote a file", "plain mode");

  const std::string composeTyped = "y\nout.txt\n" + std::string(session);
  Run compose = runTwice(composeTyped, "compose mode");
  Expected composeModel = modelDialogue(session, true);
  checkAgainstModel(compose.out, composeModel.out, "standard output", "compose mode");
  if (compose.status != composeModel.status) reportFault("the exit status differs from the model", "compose mode");
  // The dictionary cannot vanish here, so every compose run ends by saving.
  if (!compose.wroteFile) reportFault("no file was written", "compose mode");
  checkAgainstModel(compose.file, composeModel.file, "the composed file", "compose mode");

  // Standard output failing part-way: the run still ends, saves the same
  // composition, and its exit status says that it failed.
  std::size_t failAfter = compose.out.empty() ? 0 : (size * 7919u) % compose.out.size();
  Run broken = runDialogue(composeTyped, failAfter);
  if (broken.status == 0) reportFault("exit status 0 although standard output failed", "compose mode, output failing");
  if (!broken.wroteFile || broken.file != compose.file)
    reportFault("the composed file differs when standard output fails", "compose mode, output failing");
  if (fchdir(homeDir) != 0) std::abort();
  return 0;
}
