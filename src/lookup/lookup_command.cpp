#include "lookup/lookup_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "cli/command_line.h"
#include "cli/progress.h"
#include "lookup/batch_lookup.h"
#include "lookup/reverse_lookup.h"
#include "lookup/suggestions.h"
#include "lookup/token_walk.h"
#include "scan/dictionary_format.h"
#include "scan/token_reader.h"

namespace {

bool inputClosed = false;  // standard input was closed at start: it has no words to give

// Exit statuses.
constexpr int exitAllFound = 0;   // every word was found
constexpr int exitSomeMissing = 1;  // at least one word was not
constexpr int exitError = toolFailed;  // the dictionary, an option, a word, or a standard stream failed

// The command line as read.
struct Options {
  const char* dictionary = dictionaryFileName;
  bool reverse = false;
  bool suggest = false;
  std::vector<const char*> words;  // the word arguments; null stands for standard input's words
};

// Writes the usage text to stream.
void writeUsage(std::FILE* stream) {
  std::fputs(
      "Usage: english2velorin-lookup [-d FILE] [-r] [-s] [--] [WORD...]\n"
      "Looks each WORD up in an English2Velorin dictionary (by default \"units.dat\" in\n"
      "the working directory) exactly as the translator's plain mode does for the same\n"
      "words typed in one session, and prints one line per word:\n"
      "  WORD<TAB>RESULT<TAB>CATEGORY\n"
      "or, for a word that is not in the dictionary,\n"
      "  WORD<TAB><TAB>#end\n"
      "With no WORD, and in the place of a WORD \"-\", the whitespace-separated words\n"
      "of standard input are looked up.  There are no commands: \"#q\" and \"#h\", which\n"
      "plain mode takes as commands, are looked up like any other word.\n"
      "\n"
      "Options:\n"
      "  -d, --dictionary=FILE  read the dictionary FILE\n"
      "  -r, --reverse          the words are Velorin results: print\n"
      "                         WORD<TAB>TERM<TAB>CATEGORY for every pair whose result\n"
      "                         is WORD, in file order\n"
      "  -s, --suggest          after a word that is not found, a fourth field: up to\n"
      "                         five terms (with -r: results) within two edits of it,\n"
      "                         nearest first, joined by \"|\"\n"
      "  -h, --help             print this help and exit\n"
      "      --version          print the version and exit\n"
      "  --                     end of options: every later argument is a word\n"
      "\n"
      "Exit status: 0 every word was found, 1 some word was not, 2 an error (a\n"
      "dictionary that cannot be read, a bad option or word, or standard input or\n"
      "output that fails), reported on standard error.\n",
      stream);
}

// The lookup tool's options, in the order readOption tells them by.
constexpr OptionDef lookupOptions[] = {
    {'d', "dictionary", "a file name"},
    {'r', "reverse", nullptr},
    {'s', "suggest", nullptr},
    {'h', "help", nullptr},
    {0, "version", nullptr},
};

// Reads the command line into options; returns -1 to go on, or the exit
// status when the program is done (help, version, or an error).
int readCommandLine(int argc, char** argv, Options& options) {
  OptionReader reader{argc, argv};
  const char* value;
  for (int got; (got = readOption(reader, lookupOptions, std::size(lookupOptions), value)) != optionsDone;) {
    switch (got) {
      case optionRefused:
        return exitError;
      case optionOperand:
        // "-" before the end of the options stands for standard input's words.
        options.words.push_back(!reader.ended && std::strcmp(value, "-") == 0 ? nullptr : value);
        break;
      case 0:
        options.dictionary = value;
        break;
      case 1:
        options.reverse = true;
        break;
      case 2:
        options.suggest = true;
        break;
      case 3:
        writeUsage(stdout);
        return finishStandardOutput();
      case 4:
        writeVersion();
        return finishStandardOutput();
    }
  }
  if (*options.dictionary == '\0') return refuseCommandLine("the dictionary's name is empty");
  for (const char* word : options.words) {
    if (!word) continue;
    std::string_view w = word;
    bool oneWord = !w.empty();
    for (unsigned char c : w) oneWord = oneWord && !isTokenSpace(c);
    // The translator reads a word up to the next whitespace: such an
    // argument could never be typed as one entry, and its line would be
    // ambiguous.
    if (!oneWord)
      return refuseCommandLine(
          ("\"" + std::string(w) + "\" is not one word: words are not empty and hold no whitespace").c_str());
  }
  return -1;
}

// Appends every whitespace-separated word of standard input to words;
// returns 0, or -1 when standard input cannot be read (errno tells why).
int readInputWords(std::vector<std::string>& words) {
  if (inputClosed) {
    errno = EBADF;
    return -1;
  }
  TokenReader input;
  if (input.openDescriptor(STDIN_FILENO) != 0) return -1;
  std::string_view word;
  int rc;
  while ((rc = input.next(word)) == readToken) words.emplace_back(word);
  const int failure = errno;
  input.close();
  errno = failure;
  return rc == readAtEnd ? 0 : -1;
}

// Collects the batch: the word arguments, standard input's words in the
// place of the first "-" (or alone when there is no word argument); returns
// 0, or -1 when standard input cannot be read.
int collectWords(const Options& options, std::vector<std::string>& words) {
  bool inputRead = false;
  auto readInput = [&]() {
    if (inputRead) return 0;  // standard input has no more words to give
    inputRead = true;
    errno = 0;
    return readInputWords(words);
  };
  if (options.words.empty()) return readInput();
  for (const char* word : options.words) {
    if (word) {
      words.emplace_back(word);
    } else if (readInput() != 0) {
      return -1;
    }
  }
  return 0;
}

// Writes one line's fields, joined by tabs, to standard output.
void writeFields(std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) std::fputc('\t', stdout);
    std::fwrite(field.data(), 1, field.size(), stdout);
    first = false;
  }
  std::fputc('\n', stdout);
}

// Joins suggestions with "|"; returns the field.
std::string joinSuggestions(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += '|';
    joined += item;
  }
  return joined;
}

// Finds suggestions for every word of missing from the dictionary; returns
// 0 (suggestions filled, one list per word), or exitError after reporting.
int findSuggestions(const Options& options, const std::vector<std::string>& missing, bool fromResults,
                    std::vector<std::vector<std::string>>& suggestions) {
  if (!options.suggest || missing.empty()) return 0;
  if (suggestItems(options.dictionary, missing, fromResults, suggestions) != 0)
    return report(options.dictionary, "cannot read", errno);
  return 0;
}

// Looks the words up as the translator would and writes their lines;
// returns the exit status.
int writeLookups(const Options& options, const std::vector<std::string>& words) {
  // A session starts with nothing read: no token, no category.
  std::string token, category;
  std::vector<BatchAnswer> answers;
  if (lookUpBatch(options.dictionary, words, token, category, answers) != 0)
    return report(options.dictionary, "cannot read", errno);
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!isFoundAnswer(answers[i])) missing.push_back(words[i]);
  std::vector<std::vector<std::string>> suggestions;
  if (findSuggestions(options, missing, false, suggestions) != 0) return exitError;
  std::size_t next = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const BatchAnswer& answer = answers[i];
    if (isFoundAnswer(answer)) {
      writeFields({words[i], *answer.result, *answer.category});
    } else if (options.suggest) {
      writeFields({words[i], "", notFoundCategory, joinSuggestions(suggestions[next++])});
    } else {
      writeFields({words[i], "", notFoundCategory});
    }
  }
  return missing.empty() ? exitAllFound : exitSomeMissing;
}

// Finds the pairs whose result is each word and writes their lines;
// returns the exit status.
int writeReverseLookups(const Options& options, const std::vector<std::string>& words) {
  PairMatches matches;
  if (int rc = collectPairsByResult(options.dictionary, words, matches); rc != 0) {
    int failure = errno;
    dropPairMatches(matches);
    if (rc == pairRecordsLost) return report("temporary file", "cannot write", failure);
    return report(options.dictionary, "cannot read", failure);
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (matches.pairs[matches.wordOf[i]] == 0) missing.push_back(words[i]);
  std::vector<std::vector<std::string>> suggestions;
  if (findSuggestions(options, missing, true, suggestions) != 0) {
    dropPairMatches(matches);
    return exitError;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    long long pairs = visitPairs(matches, i, [&](std::string_view term, std::string_view category) {
      writeFields({words[i], term, category});
    });
    if (pairs < 0) {
      int failure = errno;
      dropPairMatches(matches);
      return report("temporary file", "cannot read", failure);
    }
    if (pairs > 0) continue;
    if (options.suggest) {
      writeFields({words[i], "", notFoundCategory, joinSuggestions(suggestions[next++])});
    } else {
      writeFields({words[i], "", notFoundCategory});
    }
  }
  dropPairMatches(matches);
  return missing.empty() ? exitAllFound : exitSomeMissing;
}

// Runs the lookups of a parsed command line; returns the exit status.
// reading names the file being read, for the report of a failed allocation.
int runLookups(const Options& options, const char*& reading) {
  // A dictionary that cannot be read is reported before any input is
  // taken.  The translator's start-up count is not needed: its bound is
  // never reached in the file (see reference_scan.h), and the token it
  // leaves shows only when the lookups find the file empty, which the count
  // then found too, leaving the empty token they start from anyway.
  errno = 0;
  if (primeLookupFile(options.dictionary) != 0) return report(options.dictionary, "cannot read", errno);
  // The suggestions take a second pass, which a pipe or a FIFO cannot give.
  if (options.suggest && lookupReader.noteMayBlock()) {
    lookupReader.close();
    return report(options.dictionary, "cannot be read twice, as -s needs", ESPIPE);
  }
  std::vector<std::string> words;
  reading = "standard input";
  if (collectWords(options, words) != 0) return report("standard input", "cannot read", errno);
  reading = options.dictionary;
  return options.reverse ? writeReverseLookups(options, words) : writeLookups(options, words);
}

}  // namespace

int runLookupCommand(int argc, char** argv) {
  programName = "english2velorin-lookup";
  inputClosed = (openStandardStreams() & standardInputClosed) != 0;
  Options options;
  int done = readCommandLine(argc, argv, options);
  if (done >= 0) return done;
  if (enableProgress()) lookupReader.onBlockRead = noteProgress;
  const char* reading = options.dictionary;
  int status;
  try {
    status = runLookups(options, reading);
  } catch (const std::bad_alloc&) {
    // A word or a token to be shown too large for memory: reported like a
    // file that cannot be read, with the lines written so far.
    std::fflush(stdout);
    return report(reading, "cannot read", ENOMEM);
  }
  // An error already reported is the one that counts.
  if (status == exitError) {
    std::fflush(stdout);
    return status;
  }
  return std::max(status, finishStandardOutput());
}
